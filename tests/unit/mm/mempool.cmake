# Memory pools on the test support's allocator, with real sleeping threads for
# the waiting path.
vorna_host_test(mempool SOURCES tests/unit/mm/mempool_test.cpp
  KERNEL mm/mempool.cpp kernel/sched/wait.cpp lib/list_debug.cpp mm/util.cpp
  tests/unit/support/dump_stack.cpp)
