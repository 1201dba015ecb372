# Memory utilities: copies of kernel and user memory, and the committed-memory
# accounting against the three overcommit policies with its settings handlers.
vorna_test(util
  SOURCES tests/unit/mm/util_test.cpp
  FAKES sysctl_vals
  LIBS k_fs_proc k_kernel k_lib k_mm k_mm_util_vm)
