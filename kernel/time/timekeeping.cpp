#include <vorna/timekeeping.h>

void timekeeping_init()
{
	// Stand-in: no timekeeper yet.
}

int timekeeping_notify(clocksource *cs)
{
	// Stand-in: no timekeeper yet to take the clock source; it is not installed.
	(void)cs;
	return -1;
}
