#include <vorna/workqueue.h>

void workqueue_init_early()
{
	// Stand-in: no work queues yet.
}
