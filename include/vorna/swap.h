// Page reclaim: the background and direct reclaimers.
#pragma once

#include <vorna/gfp.h>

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
