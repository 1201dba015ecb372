// Installing and removing handlers, and waiting for running ones.
#include <vorna/irq.h>

void synchronize_irq(unsigned int irq)
{
	// Stand-in: no handlers run yet, so there is nothing to wait for.
	(void)irq;
}
