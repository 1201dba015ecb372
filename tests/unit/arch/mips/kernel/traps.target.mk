# The same decoder tables under qemu-mips: 32-bit, big-endian.
TRAPS_DECODE_OBJS := $(TBUILD)/obj/tests/unit/arch/mips/kernel/branch_test.cpp.o \
	$(TBUILD)/obj/arch/mips/kernel/branch.cpp.o $(TBUILD)/obj/arch/mips/kernel/unaligned-decode.cpp.o
$(TRAPS_DECODE_OBJS): TT_CXXFLAGS += -Iarch/mips/include

$(eval $(call target_test,traps_decode,tests/unit/arch/mips/kernel/branch_test.cpp,arch/mips/kernel/branch.cpp arch/mips/kernel/unaligned-decode.cpp))
