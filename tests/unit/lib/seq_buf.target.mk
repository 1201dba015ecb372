$(eval $(call target_test,seq_buf,tests/unit/lib/seq_buf_test.cpp tests/unit/support/warn.cpp,lib/seq_buf.cpp))
