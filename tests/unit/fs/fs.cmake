# The dentry cache's hash, bucket choices and name comparison.
vorna_test(dcache_hash
  SOURCES tests/unit/fs/dcache_hash_test.cpp
  LIBS k_lib TARGET)
