# Memory statistics: differences, folding, fragmentation figures and the text
# views, on the page allocator's simulated machine.
vorna_test(vmstat
  SOURCES tests/unit/mm/vmstat_test.cpp tests/unit/mm/page_alloc_env.cpp
  LIBS k_fs k_fs_proc k_kernel k_kernel_locking k_lib k_lib_math k_mm)
