# Atomics, lock-protected counts, run-once blocks, error sequences, device copies.
$(eval $(call target_test,lockref,tests/unit/lib/lockref_test.cpp,lib/lockref.cpp))
$(eval $(call target_test,atomic64,tests/unit/lib/atomic64_test.cpp,lib/atomic64.cpp))
$(eval $(call target_test,errseq,tests/unit/lib/errseq_test.cpp tests/unit/support/warn.cpp,lib/errseq.cpp lib/vsprintf.cpp lib/ctype.cpp))
$(eval $(call target_test,iomap_copy,tests/unit/lib/iomap_copy_test.cpp,lib/iomap_copy.cpp))
$(eval $(call target_test,once,tests/unit/lib/once_test.cpp,lib/once.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp))
# The real register accessors: plain volatile word accesses and sync, which user
# mode runs as well.
$(TBUILD)/obj/lib/iomap_copy.cpp.o $(TBUILD)/obj/tests/unit/lib/iomap_copy_test.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
