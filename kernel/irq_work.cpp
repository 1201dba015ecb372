// Interrupt work.
#include <arch/irqflags.h>
#include <vorna/irq_work.h>

bool irq_work_queue(irq_work *work)
{
	// Stand-in: no interrupt-work interrupt yet; the work runs at once in the
	// caller's context, with interrupts disabled as it would be in the interrupt.
	unsigned long flags;

	local_irq_save(flags);
	work->func(work);
	local_irq_restore(flags);
	return true;
}
