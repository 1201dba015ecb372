// Busy-wait hint for kernel code in target test programs: one thread, nothing to yield to.
#pragma once

#include <vorna/compiler.h>

static inline void cpu_relax() { barrier(); }

// The architecture's (arch/mips/kernel/process.cpp), unless a test defines its own.
unsigned long mips_stack_top();

// User space: the lowest 2 GiB of the address space, as in the kernel.
constexpr unsigned long TASK_SIZE = 0x80000000ul;
