# The hot-plug state machine on two simulated processors: the board's start of
# CPU 1 and the processors' hot-plug threads run at once in the test thread.
vorna_test(cpuhp
  SOURCES tests/unit/kernel/cpuhp_test.cpp
  LIBS k_kernel_cpu k_kernel k_kernel_locking k_kernel_sched k_lib)
