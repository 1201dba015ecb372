# Asynchronous calls on a work queue whose items the test runs itself. Host
# only: the limit case holds 32769 entries, more than the target runtime's heap.
vorna_test(async
  SOURCES tests/unit/kernel/async_test.cpp
  LIBS k_kernel k_kernel_sched k_lib)
