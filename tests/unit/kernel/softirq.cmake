# Soft interrupts, bottom-half control and tasklets on one thread record, with
# the tick, RCU, context-tracking and thread-service hooks recorded.
vorna_host_test(softirq SOURCES tests/unit/kernel/softirq_test.cpp KERNEL kernel/softirq.cpp lib/find_bit.cpp lib/hweight.cpp lib/bitmap.cpp)
