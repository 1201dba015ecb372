#include <vorna/slab.h>

void kmem_cache_init_late()
{
	// Stand-in: no object caches yet.
}
