// The scheduler's register-switch step: the DSP accumulators and the load-linked
// state around resume. Expanded in the scheduler's main function, so that resume
// saves that function's frame: the wait-channel walk of a sleeping task starts
// there.
#pragma once

#include <arch/cpu-features.h>
#include <arch/dsp.h>
#include <arch/mipsregs.h>
#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/sched_task.h>

// Saves prev's callee-saved registers, stack and Status and loads next's;
// returns prev, on next's stack, when prev is switched in again (switch.S).
extern "C" task_struct *resume(task_struct *prev, task_struct *next, thread_info *next_ti);

// Returns, on next's stack, the task that was switched away from.
static __always_inline task_struct *switch_to(task_struct *prev, task_struct *next)
{
	if (cpu_has_dsp) {
		save_dsp(prev);
		restore_dsp(next);
	}
	// rdhwr $29 reads the register directly where it exists.
	if (cpu_has_userlocal)
		__write_c0(4, 2, task_thread_info(next)->tp_value);
	// A load-linked sequence of prev must not complete in next.
	__asm__ __volatile__("mtc0 $0, $17" ::: "memory");
	return resume(prev, next, static_cast<thread_info *>(next->stack));
}
