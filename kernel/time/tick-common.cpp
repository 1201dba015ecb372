#include <vorna/tick.h>

void tick_init()
{
	// Stand-in: no tick yet.
}
