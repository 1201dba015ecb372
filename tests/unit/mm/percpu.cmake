# The per-CPU allocator's chunk logic and first chunk on a simulated machine.
vorna_test(percpu
  SOURCES tests/unit/mm/percpu_test.cpp tests/unit/mm/percpu_env.cpp
  LIBS k_kernel_locking k_lib k_mm_percpu)
