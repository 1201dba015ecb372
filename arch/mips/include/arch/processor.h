// Hints for code that waits in a loop.
#pragma once

#include <vorna/compiler.h>

// One pass of a busy-wait loop: keeps the compiler from caching what is polled.
static inline void cpu_relax() { barrier(); }

// The top of a new user stack for the current task, below the signal-return
// and vDSO areas.
unsigned long mips_stack_top();

// User space: the lowest 2 GiB of the address space.
constexpr unsigned long TASK_SIZE = 0x80000000ul;
