// The processor's half of a context switch beside resume: where resume finds the
// thread record, and the address-space switch.
#include <arch/mmu_context.h>
#include <vorna/compiler.h>
#include <vorna/cpumask.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>

// resume reaches the thread record through this, so that the task record's
// layout is known in one place only.
extern "C" const unsigned long task_thread_offset;
const unsigned long task_thread_offset = offsetof(task_struct, thread);

void switch_mm_irqs_off(mm_struct *prev, mm_struct *next, task_struct *tsk)
{
	unsigned int cpu = smp_processor_id();

	(void)tsk;
	if (prev)
		cpumask_clear_cpu(cpu, &prev->cpu_bitmap);
	check_switch_mmu_context(next);
	cpumask_set_cpu(cpu, &next->cpu_bitmap);
}
