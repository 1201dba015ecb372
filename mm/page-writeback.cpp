// Dirty-page limits and writeback.
#include <vorna/writeback.h>

#include "internal.h"

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	// Stand-in: no page cache or writeback yet, so no dirty limits are kept;
	// both thresholds read 0.
	*pbackground = 0;
	*pdirty = 0;
}

bool folio_mark_dirty(folio *f)
{
	// Stand-in: no page cache or writeback yet, so only anonymous folios get
	// here, and for them the dirty flag is all there is to set.
	return !(__atomic_fetch_or(&f->page_.flags, 1ul << PG_dirty, __ATOMIC_RELAXED) & (1ul << PG_dirty));
}

bool folio_mark_dirty_lock(folio *f)
{
	folio_lock(f);
	bool ret = folio_mark_dirty(f);
	folio_unlock(f);
	return ret;
}
