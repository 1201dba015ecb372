vorna_test(bucket_locks
  SOURCES tests/unit/lib/bucket_locks_test.cpp
  LIBS k_lib TARGET)
