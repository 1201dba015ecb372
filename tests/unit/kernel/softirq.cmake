# Soft interrupts and tasklets on one thread record; interrupt work and
# cross-processor calls with a second processor simulated by switching the
# thread record's processor number, and real host threads for the waits.
vorna_host_test(softirq SOURCES tests/unit/kernel/softirq_test.cpp KERNEL kernel/softirq.cpp lib/find_bit.cpp lib/hweight.cpp lib/bitmap.cpp)
