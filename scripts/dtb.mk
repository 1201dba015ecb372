# The board's flattened device tree, compiled by dtc and linked into the image
# as malta_fdt_blob .. malta_fdt_blob_end (boot-only data: the board code works
# on a copy). Included before kernel.mk so that KERNEL_EXTRA_OBJS is complete
# when the image rules are read.
DTB_DTS := arch/mips/boot/dts/malta.dts
DTB_DIR := $(BUILD)/kernel/dtb
DTB_BLOB := $(DTB_DIR)/malta.dtb
DTB_OBJ := $(DTB_DIR)/malta.dtb.S.o
KERNEL_EXTRA_OBJS += $(DTB_OBJ)

$(DTB_BLOB): $(DTB_DTS)
	@mkdir -p $(@D)
	@echo "  DTC     $<"
	@dtc -q -I dts -O dtb -o $@ $<

$(DTB_DIR)/malta.dtb.S: scripts/dtb.mk
	@mkdir -p $(@D)
	@printf '\t.section .init.rodata, "a"\n\t.balign 8\n\t.globl malta_fdt_blob\nmalta_fdt_blob:\n\t.incbin "%s"\n\t.globl malta_fdt_blob_end\nmalta_fdt_blob_end:\n' \
		"$(abspath $(DTB_BLOB))" > $@

$(DTB_OBJ): $(DTB_DIR)/malta.dtb.S $(DTB_BLOB)
	@echo "  AS      $<"
	@$(CLANG) $(KASFLAGS) -c $< -o $@
