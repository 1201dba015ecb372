vorna_test(qos
  SOURCES tests/unit/kernel/power/qos_test.cpp
  LIBS k_kernel_power k_kernel k_kernel_locking k_kernel_rcu k_lib k_mm TARGET)
