vorna_test(panic
  SOURCES tests/unit/kernel/panic_test.cpp tests/unit/kernel/panic_env.cpp tests/unit/kernel/panic_host.cpp
  LIBS k_kernel k_kernel_locking k_kernel_panic k_kernel_rcu k_lib k_mm)
