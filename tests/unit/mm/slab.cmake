# The object allocator on a simulated page allocator with two CPUs.
vorna_test(slab
  SOURCES tests/unit/mm/slab_test.cpp tests/unit/mm/slab_env.cpp
  LIBS k_kernel_locking k_lib k_lib_math k_mm k_mm_slab)
