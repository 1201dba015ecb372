// Replaying an interrupt that arrived while its line could not handle it, by
// asking the chip hierarchy to raise it again.
#include <vorna/errno.h>

#include "internals.h"

// No software resend queue: a chip that cannot re-raise an interrupt loses the
// replay, and these hooks have nothing to set up or drop.
void clear_irq_resend(irq_desc *desc) {}
void irq_resend_init(irq_desc *desc) {}

static int try_retrigger(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;

	if (d->chip->irq_retrigger)
		return d->chip->irq_retrigger(d);
	return irq_chip_retrigger_hierarchy(d);
}

int check_irq_resend(irq_desc *desc, bool inject)
{
	// A level line raises itself again while its source is active.
	if (desc->settings & IRQ_LEVEL) {
		desc->core_state &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->core_state & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->core_state & IRQS_PENDING) && !inject)
		return 0;

	desc->core_state &= ~IRQS_PENDING;
	if (!try_retrigger(desc))
		return -EINVAL;
	desc->core_state |= IRQS_REPLAY;
	return 0;
}
