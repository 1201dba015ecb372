vorna_test(notifier
  SOURCES tests/unit/kernel/notifier_test.cpp
  HOST_SOURCES tests/unit/kernel/notifier_host_test.cpp
  LIBS k_kernel k_kernel_locking k_kernel_rcu k_lib k_mm TARGET)
