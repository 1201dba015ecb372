#include <vorna/delay.h>

void calibrate_delay()
{
	// Stand-in: no tick to calibrate against yet.
}
