# The flush-colour cascade of a queue flush on a simulated pool: flushers join
# and hand the first flusher's role on as the test finishes items by colour.
vorna_test(workqueue_flush
  SOURCES tests/unit/kernel/workqueue_flush_test.cpp
  LIBS k_kernel k_kernel_locking k_kernel_sched TARGET)
