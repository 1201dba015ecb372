vorna_test(page_alloc
  SOURCES tests/unit/mm/page_alloc_test.cpp tests/unit/mm/page_alloc_env.cpp
  LIBS k_fs k_fs_proc k_kernel k_kernel_locking k_lib k_lib_math k_mm)
