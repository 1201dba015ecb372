// Truncation and invalidation of the page cache.
#include <vorna/fs.h>
#include <vorna/panic.h>
#include <vorna/pagemap.h>

void truncate_inode_pages_final(address_space *mapping)
{
	// Stand-in: no page cache yet; a mapping never holds folios.
	WARN_ON_ONCE(mapping->nrpages);
}

unsigned long invalidate_mapping_pages(address_space *mapping, unsigned long start, unsigned long end)
{
	// Stand-in: no page cache yet; there is nothing to invalidate.
	(void)mapping;
	(void)start;
	(void)end;
	return 0;
}
