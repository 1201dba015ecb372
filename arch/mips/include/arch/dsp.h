// The DSP extension's accumulators ac1-ac3 and its control register, as a task
// switch and a task copy save, load and clear them.
#pragma once

#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/sched_task.h>

// hi and lo of ac1, ac2 and ac3, then all six fields of DSP control.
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

static __always_inline void clear_dsp()
{
	__asm__ __volatile__(".set push\n\t.set dsp\n\t"
			     "mthi $zero, $ac1\n\tmtlo $zero, $ac1\n\t"
			     "mthi $zero, $ac2\n\tmtlo $zero, $ac2\n\t"
			     "mthi $zero, $ac3\n\tmtlo $zero, $ac3\n\t"
			     "wrdsp $zero, 0x3f\n\t.set pop" ::: "memory");
}
