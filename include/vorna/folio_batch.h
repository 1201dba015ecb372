// A small fixed array of folios, filled and then handled as one group.
#pragma once

#include <vorna/types.h>

struct folio;

constexpr unsigned int FOLIO_BATCH_SIZE = 31;

struct folio_batch {
	u8 nr;		// folios held
	u8 i;		// cursor of folio_batch_next
	bool percpu_pvec_drained;	// the per-CPU batches were drained already
	folio *folios[FOLIO_BATCH_SIZE];
};

static inline void folio_batch_init(folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->i = 0;
	fbatch->percpu_pvec_drained = false;
}

static inline void folio_batch_reinit(folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->i = 0;
}

static inline unsigned int folio_batch_count(const folio_batch *fbatch) { return fbatch->nr; }

// Appends a folio; returns the room left, 0 meaning the batch is now full.
static inline unsigned int folio_batch_add(folio_batch *fbatch, folio *f)
{
	fbatch->folios[fbatch->nr++] = f;
	return FOLIO_BATCH_SIZE - fbatch->nr;
}
