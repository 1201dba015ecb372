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
