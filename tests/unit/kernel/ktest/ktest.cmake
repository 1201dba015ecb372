# The in-kernel test macros and runner.
vorna_test(ktest
  SOURCES tests/unit/kernel/ktest/ktest_test.cpp
  LIBS k_kernel_ktest k_lib)
