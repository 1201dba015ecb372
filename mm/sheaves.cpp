// Per-CPU sheaves of object pointers and the barns of spare sheaves.
#include <vorna/errno.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/slab.h>
#include <vorna/string.h>

sheaf *kmem_cache_prefill_sheaf(kmem_cache *s, gfp_t gfp, unsigned int count)
{
	// Stand-in: no per-CPU sheaves yet; a sheaf is filled object by object.
	unsigned int capacity = count > 32 ? count : 32;
	auto *sh = static_cast<sheaf *>(__kmalloc_noprof(sizeof(sheaf) + capacity * sizeof(void *), gfp | __GFP_ZERO));

	if (!sh)
		return nullptr;
	sh->capacity = capacity;
	sh->cache = s;
	while (sh->size < count) {
		void *obj = kmem_cache_alloc_noprof(s, gfp);
		if (!obj) {
			kmem_cache_return_sheaf(s, gfp, sh);
			return nullptr;
		}
		sh->objects[sh->size++] = obj;
	}
	return sh;
}

int kmem_cache_refill_sheaf(kmem_cache *s, gfp_t gfp, sheaf **sheafp, unsigned int count)
{
	// Stand-in: no per-CPU sheaves yet; a sheaf is filled object by object.
	sheaf *sh = *sheafp;

	if (!sh)
		return -EINVAL;
	if (count > sh->capacity) {
		sheaf *bigger = kmem_cache_prefill_sheaf(s, gfp, count);
		if (!bigger)
			return -ENOMEM;
		kmem_cache_return_sheaf(s, gfp, sh);
		*sheafp = bigger;
		return 0;
	}
	while (sh->size < count) {
		void *obj = kmem_cache_alloc_noprof(s, gfp);
		if (!obj)
			return -ENOMEM;
		sh->objects[sh->size++] = obj;
	}
	return 0;
}

void *kmem_cache_alloc_from_sheaf_noprof(kmem_cache *s, gfp_t gfp, sheaf *sheaf)
{
	// Stand-in: no per-CPU sheaves yet; the object comes off the top as it is.
	if (!sheaf->size)
		return nullptr;
	void *obj = sheaf->objects[--sheaf->size];
	if (gfp & __GFP_ZERO)
		memset(obj, 0, ksize(obj));
	return obj;
}

void kmem_cache_return_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sheaf)
{
	// Stand-in: no barn to keep sheaves in; the objects and the sheaf are freed.
	while (sheaf->size)
		kmem_cache_free(s, sheaf->objects[--sheaf->size]);
	kfree(sheaf);
}

bool __kfree_rcu_sheaf(kmem_cache *s, void *obj)
{
	// Stand-in: no cache has sheaves yet; the object is left to the pointer blocks.
	return false;
}

void flush_rcu_sheaves_on_cache(kmem_cache *s)
{
	// Stand-in: no cache has sheaves yet, so none holds a grace-period sheaf.
}

void flush_all_rcu_sheaves()
{
	// Stand-in: no cache has sheaves yet, so none holds a grace-period sheaf.
}
