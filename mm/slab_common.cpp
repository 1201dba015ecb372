#include <vorna/slab.h>

void kvfree_rcu_init()
{
	// Stand-in: no deferred freeing yet.
}
