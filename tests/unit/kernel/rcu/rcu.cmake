# Grace-period sequence numbers and segmented callback lists.
vorna_test(rcu_segcblist
  SOURCES tests/unit/kernel/rcu/segcblist_test.cpp
  LIBS k_kernel_rcu TARGET)
