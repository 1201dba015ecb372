// The interrupt lines under /proc/irq.
#include <vorna/irq.h>

void init_irq_proc()
{
	// Stand-in: no /proc/irq yet; the lines get no directories.
}
