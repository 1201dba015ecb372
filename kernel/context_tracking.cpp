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

void ct_idle_enter()
{
	// Stand-in: RCU does not track idle processors yet, so it needs no word of idle entry.
}

void ct_idle_exit()
{
	// Stand-in: RCU does not track idle processors yet, so it needs no word of idle exit.
}
