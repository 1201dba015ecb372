# Vorna: build, run and test.
#   make            build the kernel images, the user-space runtime and the target tests
#   make run        boot build/vmvorna on QEMU malta (CONFIG=up|mt|gic, APPEND="...")
#   make debug      the same, with QEMU waiting for gdb on port 1234
#   make test       every test tier through ctest, after the header check
#   make header-check  every kernel header compiled alone
#   make bench      host benchmarks, then the guest benchmarks in instructions
#                   (QEMU -icount, on up and mt); not part of make test

BUILD ?= build
CONFIG ?= up
APPEND ?=
JOBS ?= $(shell nproc)

.DEFAULT_GOAL := all
.SUFFIXES:
.DELETE_ON_ERROR:

# Set up a fresh machine before anything reads the toolchain (clean needs nothing).
ifneq ($(MAKECMDGOALS),clean)
ifneq ($(shell bash scripts/setup.sh >&2 && echo ok),ok)
$(error scripts/setup.sh failed)
endif
endif

include scripts/toolchain.mk
-include scripts/dtb.mk
include scripts/kernel.mk
-include scripts/usr.mk
-include scripts/target-tests.mk
-include scripts/testprogs.mk

.PHONY: all setup run debug test bench host clean
all: kernel $(ALL_TARGETS)

setup:
	@bash scripts/setup.sh

run: all
	python3 scripts/qemu.py --config $(CONFIG) --kernel $(BUILD)/vmvorna --append "$(APPEND)" --interactive

debug: all
	python3 scripts/qemu.py --config $(CONFIG) --kernel $(BUILD)/vmvorna --append "$(APPEND)" --interactive --gdb

HOST_BUILD := $(BUILD)/host
# The host tier builds with Ninja and the same clang as the kernel (its sanitizers
# and precompiled headers cost least); a tree configured otherwise starts afresh.
HOST_CMAKE := -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

host: all
	@grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(HOST_BUILD)/CMakeCache.txt || rm -rf $(HOST_BUILD)
	cmake -S . -B $(HOST_BUILD) $(HOST_CMAKE) -DVORNA_BUILD=$(abspath $(BUILD)) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(HOST_BUILD) -j $(JOBS)

test: all header-check host
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

bench: kernel
	@grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(BUILD)/bench/CMakeCache.txt || rm -rf $(BUILD)/bench
	cmake -S . -B $(BUILD)/bench $(HOST_CMAKE) -DVORNA_BUILD=$(abspath $(BUILD)) -DCMAKE_BUILD_TYPE=Release -DVORNA_BENCH=ON >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS) --target benchmarks
	cmake --build $(BUILD)/bench --target run-benchmarks
	python3 tests/system/bench.py --build $(BUILD)

clean:
	rm -rf $(BUILD)
