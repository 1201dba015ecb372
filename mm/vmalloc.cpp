// Virtually contiguous kernel memory.
#include <vorna/errno.h>
#include <vorna/vmalloc.h>

void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start,
				  unsigned long end, gfp_t gfp_mask, u32 prot,
				  unsigned long vm_flags, int node, const void *caller)
{
	// Stand-in: no virtual memory area allocator yet; allocations fail.
	return nullptr;
}

void *vmalloc_noprof(unsigned long size)
{
	// Stand-in: no virtual memory area allocator yet; allocations fail.
	return nullptr;
}

void *vzalloc_noprof(unsigned long size)
{
	// Stand-in: no virtual memory area allocator yet; allocations fail.
	return nullptr;
}

void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp_mask, int node)
{
	// Stand-in: no virtual memory area allocator yet; allocations fail.
	return nullptr;
}

void vfree(const void *addr)
{
	// Stand-in: nothing is ever handed out, so there is nothing to free.
}

page *vmalloc_to_page(const void *addr)
{
	// Stand-in: nothing is mapped in the window yet.
	return nullptr;
}

vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
			      size_t align)
{
	// Stand-in: no virtual memory area allocator yet; placement fails.
	return nullptr;
}

void pcpu_free_vm_areas(vm_struct **vms, int nr_vms)
{
	// Stand-in: pcpu_get_vm_areas never succeeds, so there is nothing to free.
}

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u32 prot, page **pages,
			     unsigned int page_shift)
{
	// Stand-in: no page tables for the window yet.
	return -ENOMEM;
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	// Stand-in: nothing can have been mapped, so there is nothing to clear.
}
