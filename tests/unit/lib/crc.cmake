vorna_test(crc
  SOURCES tests/unit/lib/crc_test.cpp
  LIBS k_lib TARGET)
