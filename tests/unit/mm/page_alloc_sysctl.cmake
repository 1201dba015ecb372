# The page allocator's settings handlers and the late memory report, on a small
# simulated machine; the text parsing of /proc/sys is the test's own.
vorna_test(page_alloc_sysctl
  SOURCES tests/unit/mm/page_alloc_sysctl_test.cpp tests/unit/mm/page_alloc_env.cpp
  FAKES sysctl_vals
  LIBS k_fs k_fs_proc k_kernel k_kernel_locking k_lib k_lib_math k_mm)
