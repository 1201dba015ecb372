// Boot-time memory: allocations made before the page allocator runs.
#pragma once

#include <vorna/types.h>

constexpr phys_addr_t MEMBLOCK_LOW_LIMIT = 0;
constexpr phys_addr_t MEMBLOCK_ALLOC_ACCESSIBLE = 0;
constexpr int NUMA_NO_NODE = -1;

// Zeroed memory within [min_addr, max_addr), or null.
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid);
void memblock_free(void *ptr, size_t size);

static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
				      NUMA_NO_NODE);
}
