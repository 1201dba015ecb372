vorna_test(siphash
  SOURCES tests/unit/lib/siphash_test.cpp
  LIBS k_lib TARGET)
