# Memory pools on the test support's allocator, with real sleeping threads for
# the waiting path.
vorna_test(mempool
  SOURCES tests/unit/mm/mempool_test.cpp
  LIBS k_kernel_sched k_lib k_mm)
