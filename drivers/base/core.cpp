// The driver core.
#include <vorna/device.h>

void device_shutdown()
{
	// Stand-in: no devices are registered with the driver core yet, so none
	// needs shutting down.
}
