#include <vorna/tick.h>

bool tick_oneshot_mode_active()
{
	// Stand-in: no tick devices yet, so none is in oneshot mode.
	return false;
}
