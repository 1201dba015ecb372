# The deadline class and the deadline heap on stand-in run queues, with a
# clock and timers the test drives.
vorna_test(sched_deadline
  SOURCES tests/unit/kernel/sched/deadline_test.cpp
  LIBS k_kernel_sched_core k_kernel_sched k_lib k_lib_math TARGET)
