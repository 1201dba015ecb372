// General-purpose allocation.
#include <vorna/slab.h>

void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	// Stand-in: no object allocator yet; allocations fail.
	return nullptr;
}

void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags)
{
	// Stand-in: no object allocator yet; allocations fail.
	return nullptr;
}

void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	// Stand-in: no object allocator yet; allocations fail.
	return nullptr;
}

void kfree(const void *object)
{
	// Stand-in: no object allocator yet; nothing was handed out.
}

size_t ksize(const void *object)
{
	// Stand-in: no object allocator yet; nothing was handed out.
	return 0;
}

void *__kvmalloc_node_noprof(size_t size, gfp_t flags, int node)
{
	// Stand-in: no object allocator yet; allocations fail.
	return nullptr;
}

void kvfree(const void *addr)
{
	// Stand-in: no object allocator yet; nothing was handed out.
}

bool slab_is_available()
{
	// Stand-in: no object allocator yet, so it never becomes available.
	return false;
}
