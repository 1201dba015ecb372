// The driver model's start-up.
#include <vorna/device.h>

void driver_init()
{
	// Stand-in: no driver core (buses, classes, sysfs) yet; there is nothing to set up.
}
