// Releasing folios: the last reference returns a folio to the page allocator.
// Folios never sit on LRU lists yet, so there is nothing to unlink first.
#include "internal.h"
#include <vorna/gfp.h>
#include <vorna/sched.h>
#include <vorna/swap.h>

void __folio_put(folio *f)
{
	__mem_cgroup_uncharge(f);
	free_frozen_pages(&f->page_, folio_order(f));
}

void folios_put_refs(folio_batch *folios, unsigned int *refs)
{
	unsigned int j = 0;

	for (unsigned int i = 0; i < folios->nr; i++) {
		folio *f = folios->folios[i];
		int nr_refs = refs ? static_cast<int>(refs[i]) : 1;

		if (!folio_ref_sub_and_test(f, nr_refs))
			continue;
		// Keep only the folios to free, in order.
		folios->folios[j++] = f;
	}
	folios->nr = static_cast<u8>(j);
	if (!j) {
		folio_batch_reinit(folios);
		return;
	}
	__mem_cgroup_uncharge_folios(folios);
	free_unref_folios(folios);
}

void release_pages(encoded_page **pages, int nr)
{
	folio_batch fbatch;
	unsigned int refs[FOLIO_BATCH_SIZE];

	folio_batch_init(&fbatch);
	for (int i = 0; i < nr; i++) {
		folio *f = page_folio(encoded_page_ptr(pages[i]));
		unsigned int nr_refs = 1;

		if (encoded_page_flags(pages[i]) & ENCODED_PAGE_BIT_NR_PAGES_NEXT)
			nr_refs = static_cast<unsigned int>(encoded_nr_pages(pages[++i]));
		refs[fbatch.nr] = nr_refs;
		if (folio_batch_add(&fbatch, f) > 0)
			continue;
		folios_put_refs(&fbatch, refs);
	}
	if (fbatch.nr)
		folios_put_refs(&fbatch, refs);
}

void free_pages_and_swap_cache(encoded_page **pages, int nr)
{
	// No folio is ever in the swap cache yet (folio_test_swapcache), so there
	// is no swap copy to drop before the references go.
	release_pages(pages, nr);
}

void folio_add_lru_vma(folio *f, vm_area_struct *vma)
{
	// Stand-in: no LRU lists yet; a new user folio joins none and is found
	// again only through its mappings.
	(void)f;
	(void)vma;
}

void folio_mark_accessed(folio *f)
{
	// Stand-in: no LRU lists yet, so there is no recency to record.
	(void)f;
}

void lru_add_drain()
{
	// Stand-in: no per-CPU LRU batches yet, so none holds a reference to drain.
}
