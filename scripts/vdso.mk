# The vDSO: arch/mips/vdso/vdso.S linked as a shared object of exactly 8192
# bytes (the kernel maps its pages into every program) and carried in the
# kernel image by arch/mips/vdso/image.S. The folder's sources are not kernel
# sources (kernel.mk leaves them out).
VDSO_BUILD := $(KBUILD)/vdso
VDSO_SIZE := 8192
KERNEL_EXTRA_OBJS += $(VDSO_BUILD)/image.S.o

$(VDSO_BUILD)/vdso.S.o: arch/mips/vdso/vdso.S $(BUILD)/usr/include/sys/syscall.h
	@mkdir -p $(@D)
	@echo "  AS      $< (vdso)"
	@$(CLANG) $(TARGET_FLAGS) -nostdinc -D__ASSEMBLER__ -I$(BUILD)/usr/include -c $< -o $@

# Position independent by construction: the code refers to nothing by address.
$(VDSO_BUILD)/vdso.so: $(VDSO_BUILD)/vdso.S.o arch/mips/vdso/vdso.lds
	@echo "  LD      $@"
	@$(LLD) -shared -T arch/mips/vdso/vdso.lds -soname vorna-vdso.so.1 --hash-style=sysv \
		--no-undefined --build-id=none -z max-page-size=4096 -o $@.tmp $<
	@test $$(stat -c %s $@.tmp) -le $(VDSO_SIZE) || \
		{ echo "$@: larger than $(VDSO_SIZE) bytes" >&2; rm -f $@.tmp; exit 1; }
	@truncate -s $(VDSO_SIZE) $@.tmp && mv $@.tmp $@

$(VDSO_BUILD)/image.S.o: arch/mips/vdso/image.S $(VDSO_BUILD)/vdso.so
	@echo "  AS      $<"
	@$(CLANG) $(KASFLAGS) -I$(VDSO_BUILD) -c $< -o $@
