#include <vorna/pagemap.h>

void pagecache_init()
{
	// Stand-in: no page cache yet.
}
