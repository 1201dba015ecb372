$(eval $(call target_test,bucket_locks,tests/unit/lib/bucket_locks_test.cpp,lib/bucket_locks.cpp lib/bitmap.cpp lib/hweight.cpp lib/find_bit.cpp))
