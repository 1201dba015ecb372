# Context tracking's state word and nesting counts on one processor's record.
vorna_test(context_tracking
  SOURCES tests/unit/kernel/context_tracking_test.cpp
  LIBS k_kernel TARGET)
