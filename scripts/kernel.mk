# The kernel images: build/vmvorna (normal) and build/vmvorna-test (with the
# in-kernel test suites; files named *ktest*.cpp go only there).
KBUILD := $(BUILD)/kernel
KERNEL_DIRS := arch/mips init kernel lib mm drivers fs block net ipc security crypto
# arch/mips/vdso holds the vDSO's own sources (scripts/vdso.mk).
KERNEL_SRCS_ALL := $(sort $(filter-out arch/mips/vdso/%,$(shell find $(KERNEL_DIRS) \( -name '*.cpp' -o -name '*.S' \) 2>/dev/null)))
KTEST_SRCS := $(foreach f,$(KERNEL_SRCS_ALL),$(if $(findstring ktest,$(f)),$(f)))
KERNEL_SRCS := $(filter-out $(KTEST_SRCS),$(KERNEL_SRCS_ALL))

KERNEL_OBJS := $(patsubst %,$(KBUILD)/%.o,$(KERNEL_SRCS))
KTEST_OBJS := $(patsubst %,$(KBUILD)/%.o,$(KTEST_SRCS))
KERNEL_EXTRA_OBJS ?=
# Objects of the test image alone (scripts/testprogs.mk adds its table of programs).
KTEST_EXTRA_OBJS ?=

KCPPFLAGS := -Iinclude -Iarch/mips/include -I$(BUILD)/include -D__KERNEL__
# Nothing runs constructors or exit-time destructors of statics in the kernel
# (the linker script also refuses a non-empty .init_array).
KWARNINGS := -Werror=global-constructors -Werror=exit-time-destructors
# No frame pointers: the unwinder reads function prologues, and a frame pointer
# costs every call four instructions and a register.
KCXXFLAGS := $(FREESTANDING_FLAGS) -fomit-frame-pointer $(CXXSTD) $(KCPPFLAGS) $(KWARNINGS)
KASFLAGS := $(TARGET_FLAGS) -nostdinc -isystem $(CLANG_RESOURCE) -D__ASSEMBLER__ $(KCPPFLAGS) -g -MMD -MP
LDS := arch/mips/kernel/vmvorna.lds

GENERATED_HEADERS := $(BUILD)/include/generated/compile.h

# Error numbers: one data file gives the kernel's header and errname's tables
# (usr.mk makes the user-space header from it too).
ERRNO_TBL := include/vorna/errno.tbl
ERRNO_HEADERS := $(BUILD)/include/generated/errno.h $(BUILD)/include/generated/errname.h
GENERATED_HEADERS += $(ERRNO_HEADERS)

$(ERRNO_HEADERS) &: $(ERRNO_TBL) scripts/errnotbl.py
	@echo "  GEN     $(ERRNO_HEADERS)"
	@python3 scripts/errnotbl.py $(ERRNO_TBL) --header $(BUILD)/include/generated/errno.h \
		--names $(BUILD)/include/generated/errname.h

# Host benchmarks compile kernel sources too.
bench: $(ERRNO_HEADERS)

$(BUILD)/include/generated/compile.h: scripts/mkcompile_h.sh
	@mkdir -p $(@D)
	@bash scripts/mkcompile_h.sh "$(CLANG)" "$(LLD)" > $@.tmp && mv $@.tmp $@

# Clang's lock analysis, on the folders whose locking is annotated.
$(KBUILD)/kernel/irq/%.cpp.o: KCXXFLAGS += -Wthread-safety

$(KBUILD)/%.cpp.o: %.cpp | $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  CXX     $<"
	@$(CLANG) $(KCXXFLAGS) -c $< -o $@

$(KBUILD)/%.S.o: %.S | $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  AS      $<"
	@$(CLANG) $(KASFLAGS) -c $< -o $@

# The image carries its own symbol table (scripts/kallsyms.py), made from the
# linked image itself: a first link with an empty table gives the symbols, a
# second link with their table moves what lies behind it, and a third with the
# table of the second lands every symbol where that table says (the table's
# size depends only on the names). The last two links must agree.
KSYM_LINK = $(LLD) -T $(LDS) -nostdlib -static --no-pie --no-undefined
NM ?= llvm-nm-14

$(KBUILD)/generated/kallsyms-empty.S: scripts/kallsyms.py
	@mkdir -p $(@D)
	@python3 scripts/kallsyms.py --empty > $@

$(KBUILD)/generated/kallsyms-empty.S.o: $(KBUILD)/generated/kallsyms-empty.S
	@$(CLANG) $(KASFLAGS) -c $< -o $@

define link_kernel
	@echo "  LD      $@"
	@$(KSYM_LINK) -o $@.pass1 $(1) $(KBUILD)/generated/kallsyms-empty.S.o
	@python3 scripts/kallsyms.py --nm $(NM) $@.pass1 > $@.ksyms2.S
	@$(CLANG) $(KASFLAGS) -c $@.ksyms2.S -o $@.ksyms2.o
	@$(KSYM_LINK) -o $@.pass2 $(1) $@.ksyms2.o
	@python3 scripts/kallsyms.py --nm $(NM) $@.pass2 > $@.ksyms3.S
	@$(CLANG) $(KASFLAGS) -c $@.ksyms3.S -o $@.ksyms3.o
	@$(KSYM_LINK) -o $@ $(1) $@.ksyms3.o
	@$(NM) -n $@.pass2 > $@.nm2 && $(NM) -n $@ > $@.nm3 && cmp -s $@.nm2 $@.nm3 || \
		{ echo "$@: symbol table did not settle" >&2; rm -f $@; exit 1; }
	@rm -f $@.pass1 $@.pass2 $@.ksyms2.* $@.ksyms3.* $@.nm2 $@.nm3
	$(call check_headers,$(patsubst %.o,%.d,$(filter %.o,$(1))))
endef

# Relink when a source file is added or removed, not only when one changes.
KERNEL_OBJ_LIST := $(KBUILD)/objects.list
$(shell mkdir -p $(KBUILD); echo '$(sort $(KERNEL_OBJS) $(KTEST_OBJS))' | cmp -s - $(KERNEL_OBJ_LIST) || \
	echo '$(sort $(KERNEL_OBJS) $(KTEST_OBJS))' > $(KERNEL_OBJ_LIST))

# sys_call_table, generated from the o32 system-call data file.
SYSCALL_TBL := arch/mips/kernel/syscalls/syscall_o32.tbl
KERNEL_EXTRA_OBJS += $(KBUILD)/generated/syscall_table.S.o

$(KBUILD)/generated/syscall_table.S: $(SYSCALL_TBL) scripts/syscalltbl.py
	@mkdir -p $(@D)
	@echo "  GEN     $@"
	@python3 scripts/syscalltbl.py $(SYSCALL_TBL) --kernel $@

$(KBUILD)/generated/syscall_table.S.o: $(KBUILD)/generated/syscall_table.S
	@echo "  AS      $<"
	@$(CLANG) $(KASFLAGS) -c $< -o $@

include scripts/vdso.mk

$(BUILD)/vmvorna: $(KERNEL_OBJS) $(KERNEL_EXTRA_OBJS) $(LDS) $(KERNEL_OBJ_LIST) scripts/kallsyms.py \
		$(KBUILD)/generated/kallsyms-empty.S.o
	$(call link_kernel,$(KERNEL_OBJS) $(KERNEL_EXTRA_OBJS))

$(BUILD)/vmvorna-test: $(KERNEL_OBJS) $(KTEST_OBJS) $(KERNEL_EXTRA_OBJS) $(LDS) $(KERNEL_OBJ_LIST) \
		scripts/kallsyms.py $(KBUILD)/generated/kallsyms-empty.S.o
	$(call link_kernel,$(KERNEL_OBJS) $(KTEST_OBJS) $(KERNEL_EXTRA_OBJS) $(KTEST_EXTRA_OBJS))

.PHONY: kernel
kernel: $(BUILD)/vmvorna $(BUILD)/vmvorna-test

# Every header compiles alone with the kernel's flags: a translation unit of its
# own that includes nothing before it, so no header leans on its includer's
# includes. Public headers (include/, arch/mips/include) and the folders' own
# (internals.h and the like). make test runs it; make header-check runs only it.
HDRCHECK := $(BUILD)/header-check
HDRCHECK_HEADERS := $(sort $(shell find include $(KERNEL_DIRS) -name '*.h' 2>/dev/null))
HDRCHECK_STAMPS := $(patsubst %,$(HDRCHECK)/%.ok,$(HDRCHECK_HEADERS))

# The unit is an empty file that -include's the header (a header given as the
# main file would trip "#pragma once in main file").
$(HDRCHECK)/empty.cpp:
	@mkdir -p $(@D)
	@touch $@

$(HDRCHECK)/%.h.ok: %.h $(HDRCHECK)/empty.cpp | $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  HDR     $<"
	@$(CLANG) $(KCXXFLAGS) -fsyntax-only -include $< $(HDRCHECK)/empty.cpp -MF $(@:.ok=.d) -MT $@
	@touch $@

.PHONY: header-check
header-check: $(HDRCHECK_STAMPS)

-include $(HDRCHECK_STAMPS:.ok=.d)

-include $(KERNEL_OBJS:.o=.d) $(KTEST_OBJS:.o=.d)
