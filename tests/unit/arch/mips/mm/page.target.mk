# The generated page routines, executed under qemu-mips.
$(TBUILD)/obj/tests/unit/arch/mips/mm/page_test.cpp.o $(TBUILD)/obj/arch/mips/mm/page.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,page,tests/unit/arch/mips/mm/page_test.cpp tests/unit/support/warn.cpp,arch/mips/mm/page.cpp arch/mips/mm/uasm.cpp))
