vorna_test(ratelimit
  SOURCES tests/unit/lib/ratelimit_test.cpp
  LIBS k_lib TARGET)
