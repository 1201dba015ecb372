vorna_test(rbtree
  SOURCES tests/unit/lib/rbtree_test.cpp
  HOST_SOURCES tests/unit/lib/rbtree_host_test.cpp
  LIBS k_lib TARGET)
