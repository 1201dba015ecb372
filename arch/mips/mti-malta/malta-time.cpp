#include <vorna/time.h>

void time_init()
{
	// Stand-in: the processor clock is not measured yet.
}
