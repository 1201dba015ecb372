$(eval $(call target_test,seqlock,tests/unit/kernel/locking/seqlock_test.cpp,))
