vorna_host_test(timerqueue SOURCES tests/unit/lib/timerqueue_test.cpp tests/unit/support/warn.cpp
  KERNEL lib/timerqueue.cpp lib/rbtree.cpp)
