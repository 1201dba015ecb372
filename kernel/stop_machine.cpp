// Stopping every processor to run one function.
#include <arch/irqflags.h>
#include <vorna/stop_machine.h>

int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus)
{
	// Stand-in: no stopper threads yet; fn runs on the calling processor with
	// its interrupts disabled, and other processors are not held.
	unsigned long flags;
	int ret;

	(void)cpus;
	local_irq_save(flags);
	ret = fn(data);
	local_irq_restore(flags);
	return ret;
}
