// Virtually contiguous kernel memory.
#include <vorna/vmalloc.h>

void *vmalloc_huge(size_t size, gfp_t gfp)
{
	// Stand-in: no virtual memory area allocator yet; allocations fail.
	return nullptr;
}
