# Grace-period sequence numbers and segmented callback lists.
vorna_test(rcu_segcblist
  SOURCES tests/unit/kernel/rcu/segcblist_test.cpp
  LIBS k_kernel_rcu TARGET)
# RCU sync state transitions against the support's explicit grace periods.
vorna_test(rcu_sync
  SOURCES tests/unit/kernel/rcu/rcu_sync_test.cpp
  LIBS k_kernel_rcu k_kernel_locking k_kernel_sched k_lib k_mm TARGET)
# The sleepable-RCU flip on two simulated processors, with the domain's work
# run by the test.
vorna_test(srcu
  SOURCES tests/unit/kernel/rcu/srcu_test.cpp
  LIBS k_kernel_srcu k_kernel_rcu k_kernel_locking k_kernel_sched k_lib k_mm)
# The grace-period thread's scans and the quiescent-state machinery on two
# simulated processors, with their context-tracking words and jiffies set by
# the test and the thread's sleeps scripted.
vorna_test(rcu_tree_gp
  SOURCES tests/unit/kernel/rcu/tree_gp_test.cpp tests/unit/kernel/rcu/tree_gp_env.cpp
  LIBS k_kernel_rcu_tree k_kernel_rcu k_kernel k_kernel_locking k_kernel_sched k_lib k_mm TARGET)
