$(eval $(call target_test,bitmap,tests/unit/lib/bitmap_test.cpp,lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp))
$(eval $(call target_test,find_bit,tests/unit/lib/find_bit_test.cpp,lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp))
$(eval $(call target_test,cpumask,tests/unit/lib/cpumask_test.cpp tests/unit/lib/report_capture.cpp,lib/cpumask.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp))
# The thread record the CPU number is read from; the test points the global
# pointer at its own.
$(TBUILD)/obj/lib/cpumask.cpp.o $(TBUILD)/obj/tests/unit/lib/cpumask_test.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
