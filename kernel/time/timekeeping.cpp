#include <vorna/timekeeping.h>

void timekeeping_init()
{
	// Stand-in: no timekeeper yet.
}
