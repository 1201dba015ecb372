// Context tracking.
#include <vorna/context_tracking.h>

void ct_irq_enter()
{
	// Stand-in: RCU does not track idle processors yet, so it needs no word of interrupt entry.
}

void ct_irq_exit()
{
	// Stand-in: RCU does not track idle processors yet, so it needs no word of interrupt exit.
}
