# The stack unwinder under qemu-mips: 32-bit words, as the kernel reads them.
$(TBUILD)/obj/tests/unit/arch/mips/kernel/unwind_test.cpp.o $(TBUILD)/obj/arch/mips/kernel/unwind.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,unwind,tests/unit/arch/mips/kernel/unwind_test.cpp,arch/mips/kernel/unwind.cpp))
