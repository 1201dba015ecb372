# The in-kernel test macros and runner. The runner belongs to test images only
# and is in no library: the test compiles it.
vorna_test(ktest
  SOURCES tests/unit/kernel/ktest/ktest_test.cpp kernel/ktest/ktest.cpp
  LIBS k_lib)
