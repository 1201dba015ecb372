# The checksum routines under qemu-mips, copying through the real copy routine.
$(TBUILD)/obj/tests/unit/arch/mips/lib/csum_test.cpp.o $(TBUILD)/obj/arch/mips/lib/csum_partial.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,csum,tests/unit/arch/mips/lib/csum_test.cpp,arch/mips/lib/csum_partial.cpp arch/mips/lib/memcpy.S arch/mips/lib/uaccess.cpp))
