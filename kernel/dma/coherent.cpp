// Per-device coherent memory pools.
#include <vorna/dma_coherent.h>
#include <vorna/errno.h>

int rmem_dma_setup(reserved_mem_region *rmem)
{
	// Stand-in: no coherent pools yet; the region is refused and its memory given back.
	(void)rmem;
	return -ENOSYS;
}
