vorna_host_test(bucket_locks SOURCES tests/unit/lib/bucket_locks_test.cpp KERNEL lib/bucket_locks.cpp
  lib/bitmap.cpp lib/hweight.cpp lib/find_bit.cpp)
