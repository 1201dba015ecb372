# The unwinder's fixture functions for the qemu-mips tests, from GNU as.
UNWIND_FIXTURE := $(BUILD)/gen/unwind/unwind_fixture.h

$(UNWIND_FIXTURE): tests/unit/arch/mips/kernel/unwind_fixture.py tests/unit/arch/mips/kernel/unwind_fixture.S
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 $< --out $@

$(TBUILD)/obj/tests/unit/arch/mips/kernel/frame_info_test.cpp.o \
$(TBUILD)/obj/tests/unit/arch/mips/kernel/unwind_test.cpp.o: $(UNWIND_FIXTURE)
$(TBUILD)/obj/tests/unit/arch/mips/kernel/frame_info_test.cpp.o \
$(TBUILD)/obj/tests/unit/arch/mips/kernel/unwind_test.cpp.o: TT_CXXFLAGS += -I$(dir $(UNWIND_FIXTURE))
