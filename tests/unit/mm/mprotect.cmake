# mprotect on the real area code and maple tree with page tables in host
# memory: entries, committed memory, splits and merges, refusals.
vorna_test(mprotect
  SOURCES tests/unit/mm/mprotect_test.cpp
  LIBS k_mm_vma k_kernel_locking k_kernel k_lib)
