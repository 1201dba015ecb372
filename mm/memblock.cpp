// Boot-time memory.
#include <vorna/memblock.h>

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid)
{
	// Stand-in: no boot memory allocator yet; every request fails.
	return nullptr;
}

void memblock_free(void *ptr, size_t size)
{
	// Stand-in: no boot memory allocator yet; nothing was handed out to take back.
}
