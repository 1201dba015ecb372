// The architecture's report of a line nobody handles.
#include <vorna/irq.h>
#include <vorna/printk.h>

void ack_bad_irq(unsigned int irq)
{
	printk("unexpected IRQ # %d\n", irq);
}
