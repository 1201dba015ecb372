#include <vorna/mmzone.h>
#include <vorna/pagemap.h>
#include <vorna/sched.h>

#include "internal.h"

void pagecache_init()
{
	// Stand-in: no page cache yet.
}

void folio_lock(folio *f)
{
	// Stand-in: no folio wait queues yet; the lock is retried, offering the
	// processor between tries, until it is free.
	while (!folio_trylock(f))
		cond_resched();
}
