# Soft interrupts, bottom-half control and tasklets on one thread record, with
# the tick, RCU, context-tracking and thread-service hooks recorded.
vorna_test(softirq
  SOURCES tests/unit/kernel/softirq_test.cpp
  LIBS k_kernel k_lib)
