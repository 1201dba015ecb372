// Page reclaim: the background and direct reclaimers.
#pragma once

#include <vorna/atomic.h>
#include <vorna/folio_batch.h>
#include <vorna/gfp.h>
#include <vorna/mmzone.h>

struct zone;
struct zonelist;

// Pages freed by one round of direct reclaim for an allocation of the order.
unsigned long try_to_free_pages(zonelist *zonelist, int order, gfp_t gfp_mask, const void *nodemask);
// Ask the zone's node reclaimer to bring the zone back above its high mark.
void wakeup_kswapd(zone *zone, gfp_t gfp_flags, int order, int highest_zoneidx);
// Pages on the zone's LRU lists that reclaim could free.
unsigned long zone_reclaimable_pages(zone *zone);

// Pages of all swap areas in use.
extern long total_swap_pages;

// Whether a folio is in the swap cache, and the cache's address space for it.
struct folio;
struct address_space;
bool folio_test_swapcache(folio *f);
address_space *swap_address_space(folio *f);

// The swap part of a memory report: pages in the swap cache, free and total swap.
void show_swap_cache_info();

// Folio references and their release. The last reference returns the folio to
// the page allocator (uncharged from its memory cgroup first).
static inline int folio_ref_count(const folio *f) { return page_ref_count(&f->page_); }
static inline void folio_get(folio *f) { atomic_inc(&f->page_._refcount); }
static inline void folio_ref_add(folio *f, int nr) { atomic_add(nr, &f->page_._refcount); }
// True when the count reached zero: the caller then frees the folio.
static inline bool folio_ref_sub_and_test(folio *f, int nr)
{
	return atomic_sub_return(nr, &f->page_._refcount) == 0;
}
void __folio_put(folio *f);
static inline void folio_put(folio *f)
{
	if (folio_ref_sub_and_test(f, 1))
		__folio_put(f);
}
static inline void folio_put_refs(folio *f, int refs)
{
	if (folio_ref_sub_and_test(f, refs))
		__folio_put(f);
}
static inline void put_page(page *p) { folio_put(page_folio(p)); }

// Drops refs[i] references (one each without refs) from the batch's folios and
// frees those that reach zero; the batch is empty afterwards.
void folios_put_refs(folio_batch *folios, unsigned int *refs);
static inline void folios_put(folio_batch *folios) { folios_put_refs(folios, nullptr); }

// An encoded page: a page address whose two low bits say that its reverse-map
// entry is to be removed later (DELAY_RMAP) and that the next entry holds a
// page count rather than a page (NR_PAGES_NEXT).
struct encoded_page;
constexpr unsigned long ENCODED_PAGE_BIT_DELAY_RMAP = 1;
constexpr unsigned long ENCODED_PAGE_BIT_NR_PAGES_NEXT = 2;
constexpr unsigned long ENCODED_PAGE_BITS = 3;
static inline encoded_page *encode_page(page *p, unsigned long flags)
{
	return reinterpret_cast<encoded_page *>(reinterpret_cast<unsigned long>(p) | flags);
}
static inline unsigned long encoded_page_flags(const encoded_page *e)
{
	return reinterpret_cast<unsigned long>(e) & ENCODED_PAGE_BITS;
}
static inline page *encoded_page_ptr(encoded_page *e)
{
	return reinterpret_cast<page *>(reinterpret_cast<unsigned long>(e) & ~ENCODED_PAGE_BITS);
}
static inline encoded_page *encode_nr_pages(unsigned long nr)
{
	return reinterpret_cast<encoded_page *>(nr << 2);
}
static inline unsigned long encoded_nr_pages(const encoded_page *e)
{
	return reinterpret_cast<unsigned long>(e) >> 2;
}
