// Asynchronous function calls.
#include <vorna/async.h>

void async_init()
{
	// Stand-in: no asynchronous calls yet; there is no queue to set up.
}

void async_synchronize_full()
{
	// Stand-in: no asynchronous calls yet, so none can be outstanding.
}
