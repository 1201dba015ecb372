#include <vorna/signal.h>

void signals_init()
{
	// Stand-in: no signal queues yet.
}
