vorna_test(seq_buf
  SOURCES tests/unit/lib/seq_buf_test.cpp
  LIBS k_lib TARGET)
