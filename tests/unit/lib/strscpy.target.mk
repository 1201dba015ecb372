$(eval $(call target_test,strscpy,tests/unit/lib/strscpy_test.cpp tests/unit/support/warn.cpp,lib/string.cpp))
$(eval $(call target_test,debug_locks,tests/unit/lib/debug_locks_test.cpp,lib/debug_locks.cpp lib/bust_spinlocks.cpp))
