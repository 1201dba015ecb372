vorna_host_test(rbtree SOURCES tests/unit/lib/rbtree_test.cpp tests/unit/lib/rbtree_host_test.cpp
  KERNEL lib/rbtree.cpp)
