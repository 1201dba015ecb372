// Swap areas.
#include <vorna/mmzone.h>
#include <vorna/printk.h>
#include <vorna/swap.h>

#include "internal.h"

// Stand-in: no swap areas yet, so there are no swap pages.
long total_swap_pages;

bool folio_test_swapcache(folio *f)
{
	// Stand-in: no swap areas yet, so no folio is ever in the swap cache.
	(void)f;
	return false;
}

bool folio_free_swap(folio *f)
{
	// Stand-in: no swap areas yet, so no folio holds a swap slot.
	(void)f;
	return false;
}

address_space *swap_address_space(folio *f)
{
	// Stand-in: no swap cache yet (folio_test_swapcache is always false); no space.
	(void)f;
	return nullptr;
}

void show_swap_cache_info()
{
	printk("%lu pages in swap cache\n", global_node_page_state(NR_SWAPCACHE));
	// Stand-in: no swap areas yet, so none of the (zero) swap pages is free.
	printk("Free swap  = %ldkB\n", 0l);
	printk("Total swap = %lukB\n", static_cast<unsigned long>(total_swap_pages) << (PAGE_SHIFT - 10));
}
