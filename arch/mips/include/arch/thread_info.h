// The thread-information record at the base of every kernel stack. The global-pointer
// register always holds the running thread's record.
#pragma once

#include <vorna/types.h>

struct task_struct;

constexpr unsigned long THREAD_SIZE = 8192;

// Stand-in: only the owning task is recorded until exception entry needs the rest.
struct thread_info {
	task_struct *task;
	unsigned long flags;
	int cpu;
};

union thread_union {
	thread_info info;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

extern thread_union init_thread_union;

#ifndef __KERNEL__
// Kernel code in host and target test programs: there $28 is no thread record.
thread_info *current_thread_info();
#else
// The global-pointer register holds the running thread's record.
static inline thread_info *current_thread_info()
{
	thread_info *ti;
	__asm__("move %0, $28" : "=r"(ti));
	return ti;
}
#endif
