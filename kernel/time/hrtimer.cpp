#include <vorna/hrtimer.h>

void hrtimers_init()
{
	// Stand-in: no high-resolution timers yet.
}

void clock_was_set_delayed()
{
	// Stand-in: no high-resolution timers yet whose clock bases would need it.
}
