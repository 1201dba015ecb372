# The file-system registry and mount configuration contexts, with the dentry and
# super-block calls and module requests as the test's own.
vorna_test(fs_context
  SOURCES tests/unit/fs/fs_context_test.cpp
  LIBS k_fs k_kernel k_kernel_locking k_drivers_base k_lib k_mm)
