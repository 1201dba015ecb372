# Moving page-table entries on simulated tables with the real area code: the
# entry mover across tables, mremap's moves and their charge, the exec stack.
vorna_test(mremap
  SOURCES tests/unit/mm/mremap_test.cpp
  LIBS k_mm_vma k_kernel_locking k_kernel k_lib k_mm)
