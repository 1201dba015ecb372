# The module bit operations under qemu-mips.
$(TBUILD)/obj/tests/unit/arch/mips/lib/bitops_test.cpp.o $(TBUILD)/obj/arch/mips/lib/bitops.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,mips_bitops,tests/unit/arch/mips/lib/bitops_test.cpp,arch/mips/lib/bitops.cpp))
