# The micro-assembler under qemu-mips, against the same golden words from GNU as.
UASM_GOLDEN := $(BUILD)/gen/uasm/uasm_golden.h

$(UASM_GOLDEN): tests/unit/arch/mips/mm/uasm_golden.py
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 $< --out $@

$(TBUILD)/obj/tests/unit/arch/mips/mm/uasm_test.cpp.o: $(UASM_GOLDEN)
$(TBUILD)/obj/tests/unit/arch/mips/mm/uasm_test.cpp.o: TT_CXXFLAGS += -I$(dir $(UASM_GOLDEN))
