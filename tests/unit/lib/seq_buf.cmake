vorna_host_test(seq_buf SOURCES tests/unit/lib/seq_buf_test.cpp tests/unit/support/warn.cpp
  KERNEL lib/seq_buf.cpp)
