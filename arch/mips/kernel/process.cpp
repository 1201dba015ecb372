// Processor state of threads, and backtraces on request.
#include <arch/processor.h>
#include <vorna/nmi.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/smp.h>

void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu)
{
	// Stand-in: no cross-CPU calls yet; only the caller's own stack is dumped
	// when the mask asks for it.
	int cpu = raw_smp_processor_id();

	if (cpu != exclude_cpu && cpumask_test_cpu(cpu, mask))
		dump_stack();
}

unsigned long mips_stack_top()
{
	// Stand-in: no task carries a signal-frame ABI record or a vDSO yet, so the
	// top is the end of user space, as for a task without an ABI.
	return 0x80000000;
}

unsigned long __get_wchan(task_struct *task)
{
	// Stand-in: no stack unwinder yet, so no sleeping task's wait channel is found.
	(void)task;
	return 0;
}
