vorna_host_test(refcount SOURCES tests/unit/lib/refcount_test.cpp
  KERNEL lib/refcount.cpp lib/rcuref.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
