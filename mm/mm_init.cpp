#include <arch/pgtable.h>
#include <vorna/mm.h>
#include <vorna/slab.h>

void mm_core_init()
{
	// Stand-in: no page allocator yet; only the architecture's step and the
	// object allocator's start-up run.
	arch_mm_preinit();
	kmem_cache_init();
}

page *pfn_to_page(unsigned long pfn)
{
	// Stand-in: no page map yet; no frame has a record.
	return nullptr;
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid)
{
	// Stand-in: no page records yet, so there is nothing to mark reserved.
}

void memblock_free_pages(page *page, unsigned long pfn, unsigned int order)
{
	// Stand-in: no page allocator yet; the block stays unused.
}
