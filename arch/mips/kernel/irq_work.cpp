// Running interrupt work on this processor: the platform has no self-interrupt
// for it, so queued work waits for the tick.
#include <arch/irqflags.h>
#include <vorna/irq_work.h>
#include <vorna/threads.h>

// Whether this processor is already running its interrupt work here.
static bool irq_work_running[NR_CPUS];

void arch_irq_work_raise()
{
	// Stand-in: no tick runs interrupt work yet; the lists run here at once with
	// interrupts disabled, as the tick would run them. An item queued while they
	// run is picked up by the loop rather than by a nested run.
	unsigned long flags;

	local_irq_save(flags);
	bool *running = &irq_work_running[smp_processor_id()];

	if (!*running) {
		*running = true;
		while (irq_work_needs_cpu())
			irq_work_run();
		*running = false;
	}
	local_irq_restore(flags);
}
