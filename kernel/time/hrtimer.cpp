#include <vorna/hrtimer.h>

void hrtimers_init()
{
	// Stand-in: no high-resolution timers yet.
}
