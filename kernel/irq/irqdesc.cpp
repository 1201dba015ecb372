#include <vorna/irq.h>

int early_irq_init()
{
	// Stand-in: no interrupt descriptors yet.
	return 0;
}
