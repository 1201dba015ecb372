// Freeing of allocated blocks after a grace period.
#include <vorna/slab.h>

void kvfree_rcu_init()
{
	// Stand-in: no deferred freeing yet.
}
