// Busy-wait hint for kernel code in target test programs: one thread, nothing to yield to.
#pragma once

#include <vorna/compiler.h>

static inline void cpu_relax() { barrier(); }

// The architecture's (arch/mips/kernel/process.cpp), unless a test defines its own.
unsigned long mips_stack_top();
