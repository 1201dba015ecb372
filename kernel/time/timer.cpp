#include <vorna/timer.h>

void timers_init()
{
	// Stand-in: no timer wheel yet.
}
