vorna_test(prandom
  SOURCES tests/unit/lib/prandom_test.cpp
  LIBS k_lib TARGET)
