# The freestanding cross toolchain for 32-bit big-endian MIPS32r2.
CLANG ?= clang-14
LLD ?= ld.lld-14
OBJDUMP ?= mips-linux-gnu-objdump
CLANG_RESOURCE := $(shell $(CLANG) -print-resource-dir 2>/dev/null)/include

TARGET_FLAGS := --target=mips-unknown-none-elf -march=mips32r2 -EB -mabi=32 -msoft-float \
	-mno-abicalls -fno-pic -G0

# Code shared by the kernel and the user-space runtime: freestanding C++20 with
# clang's own resource headers as the only headers from outside the project.
FREESTANDING_FLAGS := $(TARGET_FLAGS) -ffreestanding -fno-exceptions -fno-rtti -nostdinc -nostdlib \
	-isystem $(CLANG_RESOURCE) -fno-threadsafe-statics -fno-common -fno-strict-aliasing \
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector \
	-O2 -g -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers -MMD -MP

CXXSTD := -std=c++20

# Fails when a compiled file pulled in a header from outside the project and clang's
# resource directory (reads the dependency files the compiler wrote).
define check_headers
	@python3 scripts/check-headers.py --root $(CURDIR) --allow $(CLANG_RESOURCE) $(1)
endef
