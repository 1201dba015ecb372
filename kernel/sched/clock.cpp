#include <vorna/sched_clock.h>

void sched_clock_init()
{
	// Stand-in: no scheduler clock yet.
}

u64 local_clock()
{
	// Stand-in: no clock source yet; time stands still at 0.
	return 0;
}
