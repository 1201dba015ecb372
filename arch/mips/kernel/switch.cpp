// The processor's half of a context switch: the extension state around resume,
// and the address-space switch.
#include <arch/cpu-features.h>
#include <arch/mmu_context.h>
#include <vorna/compiler.h>
#include <vorna/cpumask.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>

extern "C" task_struct *resume(task_struct *prev, task_struct *next, thread_info *next_ti);

// resume reaches the thread record through this, so that the task record's
// layout is known in one place only.
extern "C" const unsigned long task_thread_offset;
const unsigned long task_thread_offset = offsetof(task_struct, thread);

static void save_dsp(task_struct *t)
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

static void restore_dsp(const task_struct *t)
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

task_struct *switch_to(task_struct *prev, task_struct *next)
{
	if (cpu_has_dsp) {
		save_dsp(prev);
		restore_dsp(next);
	}
	// A load-linked sequence of prev must not complete in next.
	__asm__ __volatile__("mtc0 $0, $17" ::: "memory");
	return resume(prev, next, task_thread_info(next));
}

void switch_mm_irqs_off(mm_struct *prev, mm_struct *next, task_struct *tsk)
{
	unsigned int cpu = smp_processor_id();

	(void)tsk;
	if (prev)
		cpumask_clear_cpu(cpu, &prev->cpu_bitmap);
	check_switch_mmu_context(next);
	cpumask_set_cpu(cpu, &next->cpu_bitmap);
}
