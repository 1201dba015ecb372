# Inode timestamps and attribute helpers with the clock, the credentials and the
# dirtying as the test's own.
vorna_test(inode_helpers
  SOURCES tests/unit/fs/inode_helpers_test.cpp
  LIBS k_fs k_kernel k_kernel_locking k_kernel_rcu k_kernel_sched k_lib k_mm)
