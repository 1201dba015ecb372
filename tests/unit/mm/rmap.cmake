# The reverse map: interval trees against a linear scan, anon_vma families at
# fork with failures injected, and folio map counts.
vorna_test(rmap
  SOURCES tests/unit/mm/rmap_test.cpp
  LIBS k_kernel_locking k_kernel k_lib k_mm)
