#include <vorna/sched_clock.h>

void sched_clock_init()
{
	generic_sched_clock_init();
}

// One counter serves every processor, so the local clock is the scheduler clock.
u64 local_clock()
{
	return sched_clock();
}
