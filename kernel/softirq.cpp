#include <vorna/interrupt.h>

void softirq_init()
{
	// Stand-in: no soft interrupts yet.
}
