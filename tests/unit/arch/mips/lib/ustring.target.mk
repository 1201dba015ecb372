# Measuring user strings within user space, under qemu-mips.
$(TBUILD)/obj/tests/unit/arch/mips/lib/ustring_test.cpp.o $(TBUILD)/obj/arch/mips/lib/ustring.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,ustring,tests/unit/arch/mips/lib/ustring_test.cpp,arch/mips/lib/strnlen_user.S arch/mips/lib/ustring.cpp))
