# Deferred freeing on test-driven grace periods, delayed work and timers.
set(KVFREE_RCU_KERNEL mm/kvfree_rcu.cpp kernel/params.cpp lib/llist.cpp lib/find_bit.cpp
  lib/kstrtox.cpp lib/string.cpp lib/list_debug.cpp lib/cmdline.cpp lib/sscanf.cpp lib/bitmap.cpp lib/hweight.cpp
  kernel/locking/mutex.cpp mm/util.cpp tests/unit/support/dump_stack.cpp)
vorna_host_test(kvfree_rcu SOURCES tests/unit/mm/kvfree_rcu_test.cpp tests/unit/mm/kvfree_rcu_env.cpp
  KERNEL ${KVFREE_RCU_KERNEL})
vorna_host_test(kvfree_rcu_boot SOURCES tests/unit/mm/kvfree_rcu_boot_test.cpp tests/unit/mm/kvfree_rcu_env.cpp
  KERNEL ${KVFREE_RCU_KERNEL})
target_compile_options(kvfree_rcu PRIVATE -fpermissive)
target_compile_options(kvfree_rcu_boot PRIVATE -fpermissive)
