// Object caches and general-purpose allocation for kernel code in unit tests:
// malloc-backed, with live-object counts and injected failures.
#include <stdlib.h>
#include <string.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/slab.h>

namespace {

long live;
long fail_after = -1;	// < 0: no limit
long fail_nth;		// 0: none
long failures;

// Each block starts with a header that records its usable size and where the
// underlying allocation starts (blocks may be aligned beyond malloc's alignment).
struct header {
	size_t size;
	void *base;
};

bool inject_failure()
{
	if (fail_nth > 0 && --fail_nth == 0) {
		failures++;
		return true;
	}
	if (fail_after == 0) {
		failures++;
		return true;
	}
	if (fail_after > 0)
		fail_after--;
	return false;
}

void *block_alloc(size_t size, gfp_t flags, size_t align = 0)
{
	if (inject_failure())
		return nullptr;
	if (align < sizeof(header))
		align = sizeof(header);
	auto *base = static_cast<char *>(malloc(align + sizeof(header) + (size ? size : 1)));
	if (!base)
		return nullptr;
	uintptr_t at = (reinterpret_cast<uintptr_t>(base) + sizeof(header) + align - 1) & ~(uintptr_t)(align - 1);
	auto *h = reinterpret_cast<header *>(at) - 1;
	h->size = size;
	h->base = base;
	live++;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}

void block_free(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	live--;
	free((static_cast<const header *>(p) - 1)->base);
}

}

struct kmem_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	void (*ctor)(void *);
	long objects;
};

long test_alloc_live() { return live; }
void test_alloc_fail_after(long n) { fail_after = n; }
void test_alloc_fail_nth(long n) { fail_nth = n; }
void test_alloc_reset() { fail_after = -1; fail_nth = 0; }
long test_alloc_failures() { return failures; }

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
				     kmem_cache_args *args, unsigned int flags)
{
	auto *s = static_cast<kmem_cache *>(malloc(sizeof(kmem_cache)));
	memset(s, 0, sizeof(*s));
	s->name = name;
	s->size = object_size;
	s->ctor = args ? args->ctor : nullptr;
	// Alignments are powers of two; anything else gets malloc's own.
	if (args && args->align && !(args->align & (args->align - 1)))
		s->align = args->align;
	return s;
}

void kmem_cache_destroy(kmem_cache *s)
{
	if (!s)
		return;
	if (s->objects)
		panic("kmem_cache_destroy %s: %ld objects still allocated", s->name, s->objects);
	free(s);
}

void *kmem_cache_alloc_noprof(kmem_cache *s, gfp_t flags)
{
	void *p = block_alloc(s->size, flags, s->align);

	if (!p)
		return nullptr;
	s->objects++;
	// Constructed state is what the cache hands out; zeroing overrides it.
	if (s->ctor && !(flags & __GFP_ZERO))
		s->ctor(p);
	return p;
}

// One memory node.
void *kmem_cache_alloc_node_noprof(kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc_noprof(s, flags);
}

// No LRU lists in tests: nothing to charge the object to.
void *kmem_cache_alloc_lru_noprof(kmem_cache *s, list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_noprof(s, flags);
}

void kmem_cache_free(kmem_cache *s, void *object)
{
	if (!object)
		return;
	s->objects--;
	block_free(object);
}

void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	return block_alloc(size, flags);
}

void kfree(const void *object) { block_free(object); }
void kvfree(const void *addr) { block_free(addr); }

size_t ksize(const void *object)
{
	if (ZERO_OR_NULL_PTR(object))
		return 0;
	return (static_cast<const header *>(object) - 1)->size;
}

void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		block_free(p);
		return ZERO_SIZE_PTR;
	}
	void *n = block_alloc(new_size, flags);
	if (!n)
		return nullptr;
	if (!ZERO_OR_NULL_PTR(p)) {
		size_t old = ksize(p);
		memcpy(n, p, old < new_size ? old : new_size);
		block_free(p);
	}
	return n;
}

void *__kvmalloc_node_noprof(size_t size, gfp_t flags, int node)
{
	return __kmalloc_noprof(size, flags);
}

void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags, int node)
{
	return __kmalloc_noprof(size, flags);
}

// Buckets are the ordinary size classes here: a null set stands for them.
kmem_buckets *kmem_buckets_create(const char *name, unsigned int flags, unsigned int useroffset,
				  unsigned int usersize, void (*ctor)(void *))
{
	return nullptr;
}

// One memory node: the node only states a preference.
void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	return __kmalloc_noprof(size, flags);
}

void kmem_cache_free_bulk(kmem_cache *s, size_t count, void **p)
{
	for (size_t i = 0; i < count; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}

// Sheaves without per-CPU layers: filled and emptied object by object.
sheaf *kmem_cache_prefill_sheaf(kmem_cache *s, gfp_t gfp, unsigned int count)
{
	unsigned int capacity = count > 32 ? count : 32;
	auto *sh = static_cast<sheaf *>(malloc(sizeof(sheaf) + capacity * sizeof(void *)));

	if (!sh)
		return nullptr;
	memset(sh, 0, sizeof(*sh));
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
	sheaf *sh = *sheafp;

	if (!sh)
		return -EINVAL;
	if (sh->size >= count)
		return 0;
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

void *kmem_cache_alloc_from_sheaf_noprof(kmem_cache *s, gfp_t gfp, sheaf *sh)
{
	if (!sh->size)
		return nullptr;
	void *obj = sh->objects[--sh->size];
	if (gfp & __GFP_ZERO)
		memset(obj, 0, s->size);
	return obj;
}

void kmem_cache_return_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sh)
{
	while (sh->size)
		kmem_cache_free(s, sh->objects[--sh->size]);
	free(sh);
}

// Blocks here come from malloc, never from a slab.
bool kmem_dump_obj(void *object) { return false; }
