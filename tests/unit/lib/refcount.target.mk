$(eval $(call target_test,refcount,tests/unit/lib/refcount_test.cpp tests/unit/support/warn.cpp,lib/refcount.cpp lib/rcuref.cpp kernel/locking/mutex.cpp lib/vsprintf.cpp lib/ctype.cpp))
