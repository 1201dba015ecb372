// The scheduler's register-switch step: the DSP accumulators and the load-linked
// state around resume. Expanded in the scheduler's main function, so that resume
// saves that function's frame: the wait-channel walk of a sleeping task starts
// there.
#pragma once

#include <arch/cpu-features.h>
#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/sched_task.h>

// Saves prev's callee-saved registers, stack and Status and loads next's;
// returns prev, on next's stack, when prev is switched in again (switch.S).
extern "C" task_struct *resume(task_struct *prev, task_struct *next, thread_info *next_ti);

static __always_inline void save_dsp(task_struct *t)
{
	unsigned long *r = t->thread.dsp_regs;

	__asm__ __volatile__(".set push\n\t.set dsp\n\t"
			     "mfhi %0, $ac1\n\tmflo %1, $ac1\n\t"
			     "mfhi %2, $ac2\n\tmflo %3, $ac2\n\t"
			     "mfhi %4, $ac3\n\tmflo %5, $ac3\n\t"
			     "rddsp %6, 0x3f\n\t.set pop"
			     : "=&r"(r[0]), "=&r"(r[1]), "=&r"(r[2]), "=&r"(r[3]), "=&r"(r[4]), "=&r"(r[5]),
			       "=&r"(t->thread.dsp_control));
}

static __always_inline void restore_dsp(const task_struct *t)
{
	const unsigned long *r = t->thread.dsp_regs;

	__asm__ __volatile__(".set push\n\t.set dsp\n\t"
			     "mthi %0, $ac1\n\tmtlo %1, $ac1\n\t"
			     "mthi %2, $ac2\n\tmtlo %3, $ac2\n\t"
			     "mthi %4, $ac3\n\tmtlo %5, $ac3\n\t"
			     "wrdsp %6, 0x3f\n\t.set pop"
			     :
			     : "r"(r[0]), "r"(r[1]), "r"(r[2]), "r"(r[3]), "r"(r[4]), "r"(r[5]),
			       "r"(t->thread.dsp_control));
}

// Returns, on next's stack, the task that was switched away from.
static __always_inline task_struct *switch_to(task_struct *prev, task_struct *next)
{
	if (cpu_has_dsp) {
		save_dsp(prev);
		restore_dsp(next);
	}
	// A load-linked sequence of prev must not complete in next.
	__asm__ __volatile__("mtc0 $0, $17" ::: "memory");
	return resume(prev, next, static_cast<thread_info *>(next->stack));
}
