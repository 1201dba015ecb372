// Page reclaim.
#include <vorna/swap.h>

unsigned long try_to_free_pages(zonelist *zonelist, int order, gfp_t gfp_mask, const void *nodemask)
{
	// Stand-in: no LRU lists yet, so reclaim never frees a page.
	return 0;
}

void wakeup_kswapd(zone *zone, gfp_t gfp_flags, int order, int highest_zoneidx)
{
	// Stand-in: no background reclaimer yet; there is nobody to wake.
}

unsigned long zone_reclaimable_pages(zone *zone)
{
	// Stand-in: no LRU lists yet, so nothing is reclaimable.
	return 0;
}
