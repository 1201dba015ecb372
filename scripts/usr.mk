# The user-space runtime, built freestanding with the kernel's toolchain:
#   $(USR_CRT0)     process entry (_start: argc/argv/envp from the stack, main, exit)
#   $(USR_LIB)      system-call stubs generated from the o32 table, write/_exit/exit,
#                   malloc/free, printf over the kernel's formatter, string routines
#   $(USR_GTEST)    the test runner behind usr/include/gtest/gtest.h (main lives here)
#   $(UBUILD)/include/sys/syscall.h   generated __NR_<name> numbers and sc_<name> stubs
# Link a program with $(call usr_link,OUTPUT,OBJECTS AND ARCHIVES); archives go last.
UBUILD := $(BUILD)/usr
USR_AR ?= mips-linux-gnu-ar

USR_CPPFLAGS := -Iusr/include -I$(UBUILD)/include
USR_CXXFLAGS := $(FREESTANDING_FLAGS) $(CXXSTD) $(USR_CPPFLAGS)
USR_ASFLAGS := $(TARGET_FLAGS) -nostdinc -isystem $(CLANG_RESOURCE) -D__ASSEMBLER__ \
	$(USR_CPPFLAGS) -g -MMD -MP
USR_LDS := usr/lib/user.lds
USR_SYSCALL_H := $(UBUILD)/include/sys/syscall.h
USR_SYSCALL_STUBS := $(UBUILD)/gen/syscalls.S
USR_ERRNO_H := $(UBUILD)/include/errno.h

# Portable kernel code the runtime carries; it sees the kernel's headers.
USR_KERNEL_SRCS := lib/vsprintf.cpp lib/ctype.cpp lib/string.cpp lib/math/libgcc.cpp
USR_SRCS := usr/lib/syscall.S usr/lib/unistd.cpp usr/lib/stdlib.cpp usr/lib/printf.cpp \
	usr/lib/warn.cpp usr/lib/pointer.cpp

USR_CRT0 := $(UBUILD)/obj/usr/lib/crt0.S.o
USR_OBJS := $(patsubst %,$(UBUILD)/obj/%.o,$(USR_SRCS)) $(UBUILD)/obj/gen/syscalls.S.o
USR_KOBJS := $(patsubst %,$(UBUILD)/kobj/%.o,$(USR_KERNEL_SRCS))
USR_LIB := $(UBUILD)/lib/libusr.a
USR_GTEST_OBJ := $(UBUILD)/obj/usr/lib/gtest.cpp.o
USR_GTEST := $(UBUILD)/lib/libgtest.a

# The formatter's warnings land in warn.cpp, which speaks the kernel's interface.
$(UBUILD)/obj/usr/lib/warn.cpp.o: USR_CXXFLAGS += -Iinclude
# So does %p, which the formatter hands to pointer().
$(UBUILD)/obj/usr/lib/pointer.cpp.o: USR_CXXFLAGS += -Iinclude

$(USR_SYSCALL_H) $(USR_SYSCALL_STUBS) &: $(SYSCALL_TBL) scripts/syscalltbl.py
	@echo "  GEN     $(USR_SYSCALL_H) $(USR_SYSCALL_STUBS)"
	@python3 scripts/syscalltbl.py $(SYSCALL_TBL) --header $(USR_SYSCALL_H) --stubs $(USR_SYSCALL_STUBS)

# The error numbers of user programs, from the kernel's data file.
$(USR_ERRNO_H): $(ERRNO_TBL) scripts/errnotbl.py
	@echo "  GEN     $@"
	@python3 scripts/errnotbl.py $(ERRNO_TBL) --user $@

$(USR_CRT0) $(USR_OBJS) $(USR_GTEST_OBJ): | $(USR_ERRNO_H)

$(UBUILD)/obj/gen/syscalls.S.o: $(USR_SYSCALL_STUBS)
	@mkdir -p $(@D)
	@echo "  AS      $<"
	@$(CLANG) $(USR_ASFLAGS) -c $< -o $@

$(UBUILD)/obj/%.cpp.o: %.cpp | $(USR_SYSCALL_H)
	@mkdir -p $(@D)
	@echo "  CXX     $< (usr)"
	@$(CLANG) $(USR_CXXFLAGS) -c $< -o $@

$(UBUILD)/obj/%.S.o: %.S | $(USR_SYSCALL_H)
	@mkdir -p $(@D)
	@echo "  AS      $< (usr)"
	@$(CLANG) $(USR_ASFLAGS) -c $< -o $@

$(UBUILD)/kobj/%.cpp.o: %.cpp | $(GENERATED_HEADERS)
	@mkdir -p $(@D)
	@echo "  CXX     $< (usr)"
	@$(CLANG) $(FREESTANDING_FLAGS) $(CXXSTD) -Iinclude -I$(BUILD)/include -c $< -o $@

$(USR_LIB): $(USR_OBJS) $(USR_KOBJS)
	@mkdir -p $(@D)
	@rm -f $@
	@$(USR_AR) rcs $@ $^
	$(call check_headers,$(patsubst %.o,%.d,$^))

$(USR_GTEST): $(USR_GTEST_OBJ)
	@mkdir -p $(@D)
	@rm -f $@
	@$(USR_AR) rcs $@ $^
	$(call check_headers,$(patsubst %.o,%.d,$^))

define usr_link
	@mkdir -p $(dir $(1))
	@echo "  LD      $(1)"
	@$(LLD) -T $(USR_LDS) -nostdlib -static --no-pie -z max-page-size=4096 -o $(1) \
		$(USR_CRT0) $(2)
endef

.PHONY: usr
usr: $(USR_CRT0) $(USR_LIB) $(USR_GTEST)
ALL_TARGETS += usr

-include $(USR_CRT0:.o=.d) $(USR_OBJS:.o=.d) $(USR_KOBJS:.o=.d) $(USR_GTEST_OBJ:.o=.d)
