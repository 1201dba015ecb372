// Busy-wait hint for kernel code in host test programs: test threads may
// outnumber the host's cores, so a waiter gives its core to the thread it waits for.
#pragma once

// The host C library's call, declared here: its header would bring macros named
// like the kernel's own constants (CLONE_, SCHED_) into kernel code.
extern "C" int sched_yield() noexcept;

static inline void cpu_relax() { sched_yield(); }

// The architecture's (arch/mips/kernel/process.cpp), unless a test defines its own.
unsigned long mips_stack_top();

// User space: the lowest 2 GiB of the address space, as on the target.
constexpr unsigned long TASK_SIZE = 0x80000000ul;
