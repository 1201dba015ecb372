#include <vorna/irq.h>
#include <vorna/printk.h>

void init_IRQ()
{
	// Stand-in: no interrupt controllers are set up yet.
}

void ack_bad_irq(unsigned int irq)
{
	printk("unexpected IRQ # %d\n", irq);
}
