# The flush-colour cascade of a queue flush on a simulated pool: flushers join
# and hand the first flusher's role on as the test finishes items by colour.
vorna_test(workqueue_flush
  SOURCES tests/unit/kernel/workqueue_flush_test.cpp
  LIBS k_kernel k_kernel_locking k_kernel_sched TARGET)
# The texts and write rules of the work-queue sysfs files and of the default
# affinity scope parameter, against recording stand-ins of the attribute code.
vorna_test(workqueue_sysfs
  SOURCES tests/unit/kernel/workqueue_sysfs_test.cpp
  LIBS k_kernel k_kernel_locking k_drivers_base k_fs k_lib k_mm TARGET)
