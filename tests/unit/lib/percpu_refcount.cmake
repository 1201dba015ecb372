# Per-CPU reference counts on two simulated processors, host threads sleeping
# in the mode switch and in exit.
vorna_test(percpu_refcount
  SOURCES tests/unit/lib/percpu_refcount_test.cpp
  LIBS k_kernel k_kernel_sched k_lib k_mm)
