vorna_host_test(notifier SOURCES tests/unit/kernel/notifier_test.cpp tests/unit/kernel/notifier_host_test.cpp
  KERNEL kernel/notifier.cpp kernel/locking/rwsem.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp kernel/rcu/srcutree.cpp)
