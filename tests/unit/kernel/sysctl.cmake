# The shared sysctl handlers and the base "kernel" table, with the capability
# check, the static-key changes and the table registration as the test's own.
vorna_test(sysctl
  SOURCES tests/unit/kernel/sysctl_test.cpp
  LIBS k_kernel k_kernel_locking k_lib k_mm TARGET)
