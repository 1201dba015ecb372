// Object caches.
#include <vorna/errno.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/sprintf.h>

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
				     kmem_cache_args *args, unsigned int flags)
{
	// Stand-in: no object allocator yet; cache creation fails.
	return nullptr;
}

void kmem_cache_destroy(kmem_cache *s)
{
	// Stand-in: no object allocator yet; no cache can exist.
}

void *kmem_cache_alloc_noprof(kmem_cache *s, gfp_t flags)
{
	// Stand-in: no object allocator yet; allocations fail.
	return nullptr;
}

void *kmem_cache_alloc_lru_noprof(kmem_cache *s, list_lru *lru, gfp_t flags)
{
	// Stand-in: no object allocator yet; allocations fail.
	return nullptr;
}

void kmem_cache_free(kmem_cache *s, void *object)
{
	// Stand-in: no object allocator yet; nothing was handed out.
}

void kmem_cache_free_bulk(kmem_cache *s, size_t count, void **p)
{
	// Stand-in: no slab free lists yet; the objects are freed one by one.
	for (size_t i = 0; i < count; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}

void kmem_cache_init()
{
	// Stand-in: no object caches yet; only the pointer-hashing mode is settled,
	// which the allocator's start-up does once (slab debugging is never on).
	hash_pointers_finalize(false);
}

void kmem_cache_init_late()
{
	// Stand-in: no object caches yet.
}
