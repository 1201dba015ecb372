#include <vorna/sched_clock.h>

void sched_clock_init()
{
	// Stand-in: no scheduler clock yet.
}
