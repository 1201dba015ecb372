# Deferred freeing on test-driven grace periods, delayed work and timers.
vorna_test(kvfree_rcu
  SOURCES tests/unit/mm/kvfree_rcu_test.cpp tests/unit/mm/kvfree_rcu_env.cpp
  LIBS k_kernel k_kernel_locking k_lib k_mm)
vorna_test(kvfree_rcu_boot
  SOURCES tests/unit/mm/kvfree_rcu_boot_test.cpp tests/unit/mm/kvfree_rcu_env.cpp
  LIBS k_kernel k_kernel_locking k_lib k_mm)
