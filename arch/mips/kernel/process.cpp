// Processor state of threads, and backtraces on request.
#include <vorna/nmi.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu)
{
	// Stand-in: no cross-CPU calls yet; only the caller's own stack is dumped
	// when the mask asks for it.
	int cpu = raw_smp_processor_id();

	if (cpu != exclude_cpu && cpumask_test_cpu(cpu, mask))
		dump_stack();
}
