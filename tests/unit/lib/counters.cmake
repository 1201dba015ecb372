# Atomics, lock-protected counts, run-once blocks, error sequences, device copies.
vorna_host_test(lockref SOURCES tests/unit/lib/lockref_test.cpp KERNEL lib/lockref.cpp)
vorna_host_test(atomic64 SOURCES tests/unit/lib/atomic64_test.cpp KERNEL lib/atomic64.cpp)
vorna_host_test(errseq SOURCES tests/unit/lib/errseq_test.cpp KERNEL lib/errseq.cpp)
vorna_host_test(iomap_copy SOURCES tests/unit/lib/iomap_copy_test.cpp KERNEL lib/iomap_copy.cpp)
vorna_host_test(once SOURCES tests/unit/lib/once_test.cpp KERNEL lib/once.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
# Host threads against each other.
vorna_host_test(refcount_race SOURCES tests/unit/lib/refcount_race_test.cpp
  KERNEL lib/refcount.cpp lib/rcuref.cpp lib/lockref.cpp lib/atomic64.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
