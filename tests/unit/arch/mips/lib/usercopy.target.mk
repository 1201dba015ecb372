# The user-string and user-clearing routines on readable memory, under qemu-mips.
$(TBUILD)/obj/arch/mips/lib/%.S.o: arch/mips/lib/%.S
	@mkdir -p $(@D)
	@echo "  AS      $< (target)"
	@$(CLANG) $(KASFLAGS) -c $< -o $@
$(TBUILD)/obj/tests/unit/arch/mips/lib/usercopy_test.cpp.o $(TBUILD)/obj/arch/mips/lib/uaccess.cpp.o: TT_CXXFLAGS += -Iarch/mips/include
$(eval $(call target_test,usercopy,tests/unit/arch/mips/lib/usercopy_test.cpp,arch/mips/lib/strncpy_user.S arch/mips/lib/strnlen_user.S arch/mips/lib/memset.S arch/mips/lib/memcpy.S arch/mips/lib/uaccess.cpp))
