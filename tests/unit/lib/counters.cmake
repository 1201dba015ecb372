# Atomics, lock-protected counts, run-once blocks, error sequences, device copies.
vorna_test(lockref
  SOURCES tests/unit/lib/lockref_test.cpp
  LIBS k_lib TARGET)
vorna_test(atomic64
  SOURCES tests/unit/lib/atomic64_test.cpp
  LIBS k_lib TARGET)
vorna_test(errseq
  SOURCES tests/unit/lib/errseq_test.cpp
  LIBS k_lib TARGET)
vorna_test(iomap_copy
  SOURCES tests/unit/lib/iomap_copy_test.cpp
  LIBS k_lib TARGET)
vorna_test(once
  SOURCES tests/unit/lib/once_test.cpp
  LIBS k_kernel_locking k_lib k_mm TARGET)
# Host threads against each other.
vorna_test(refcount_race
  SOURCES tests/unit/lib/refcount_race_test.cpp
  LIBS k_kernel_locking k_lib k_mm)
