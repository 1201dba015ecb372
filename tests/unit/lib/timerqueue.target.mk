$(eval $(call target_test,timerqueue,tests/unit/lib/timerqueue_test.cpp tests/unit/support/warn.cpp,lib/timerqueue.cpp lib/rbtree.cpp))
