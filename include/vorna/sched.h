#pragma once

#include <vorna/types.h>

void sched_init();

// A voluntary preemption point: yields when a reschedule is pending.
int __cond_resched();
static inline int cond_resched() { return __cond_resched(); }

// Gives up the processor; called from the exception-return path as well.
extern "C" void schedule();
