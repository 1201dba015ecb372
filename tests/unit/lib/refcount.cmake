vorna_test(refcount
  SOURCES tests/unit/lib/refcount_test.cpp
  LIBS k_kernel_locking k_lib k_mm TARGET)
