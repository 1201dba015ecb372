#include <vorna/irq.h>

void init_IRQ()
{
	// Stand-in: no interrupt controllers are set up yet.
}
