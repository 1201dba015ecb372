$(eval $(call target_test,notifier,tests/unit/kernel/notifier_test.cpp tests/unit/support/warn.cpp,kernel/notifier.cpp kernel/locking/rwsem.cpp kernel/locking/mutex.cpp kernel/rcu/srcutree.cpp))
