vorna_test(timerqueue
  SOURCES tests/unit/lib/timerqueue_test.cpp
  LIBS k_lib TARGET)
