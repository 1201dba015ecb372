# Delay loop arithmetic under qemu-mips (32-bit words).
$(TBUILD)/obj/tests/unit/arch/mips/lib/delay_test.cpp.o $(TBUILD)/obj/arch/mips/lib/delay.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,delay,tests/unit/arch/mips/lib/delay_test.cpp,arch/mips/lib/delay.cpp))
