# The micro-assembler under qemu-mips, against the same golden words from GNU as.
UASM_GOLDEN := $(BUILD)/gen/uasm/uasm_golden.h
UASM_TEST_OBJS := $(TBUILD)/obj/tests/unit/arch/mips/mm/uasm_test.cpp.o $(TBUILD)/obj/arch/mips/mm/uasm.cpp.o

$(UASM_GOLDEN): tests/unit/arch/mips/mm/uasm_golden.py
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 $< --out $@

$(TBUILD)/obj/tests/unit/arch/mips/mm/uasm_test.cpp.o: $(UASM_GOLDEN)
$(UASM_TEST_OBJS): TT_CXXFLAGS += -I$(dir $(UASM_GOLDEN)) -Iarch/mips/include

$(eval $(call target_test,uasm,tests/unit/arch/mips/mm/uasm_test.cpp tests/unit/support/warn.cpp,arch/mips/mm/uasm.cpp))
