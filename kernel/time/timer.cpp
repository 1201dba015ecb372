#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/timer.h>

void timers_init()
{
	// Stand-in: no timer wheel yet.
}

// Stand-in: no tick advances it yet.
volatile unsigned long jiffies;

void msleep(unsigned int msecs)
{
	// Stand-in: no timers or scheduler yet; returns at once, so callers poll.
	(void)msecs;
}
