// Object caches and general-purpose allocation.
#pragma once

#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

struct kmem_cache;
struct kmem_buckets;

// Cache creation flags used outside the allocator.
constexpr unsigned int SLAB_HWCACHE_ALIGN = 0x2000;
constexpr unsigned int SLAB_PANIC = 0x100;		// fail-stop when creation fails
constexpr unsigned int SLAB_RECLAIM_ACCOUNT = 0x8000;	// pages count as reclaimable
constexpr unsigned int SLAB_ACCOUNT = 0x4000000;

struct kmem_cache_args {
	unsigned int align;
	unsigned int useroffset;
	unsigned int usersize;
	unsigned int freeptr_offset;
	bool use_freeptr_offset;
	void (*ctor)(void *object);
	unsigned int sheaf_capacity;
};

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
				     kmem_cache_args *args, unsigned int flags);
void kmem_cache_destroy(kmem_cache *s);
void *kmem_cache_alloc_noprof(kmem_cache *s, gfp_t flags);
// As kmem_cache_alloc_noprof, the object charged to the LRU list (null for none).
struct list_lru;
void *kmem_cache_alloc_lru_noprof(kmem_cache *s, list_lru *lru, gfp_t flags);
void kmem_cache_free(kmem_cache *s, void *object);

static inline kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
					    unsigned int flags, void (*ctor)(void *))
{
	kmem_cache_args args = {};
	args.align = align;
	args.ctor = ctor;
	return __kmem_cache_create_args(name, size, &args, flags);
}

static inline void *kmem_cache_alloc(kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags); }
static inline void *kmem_cache_alloc_lru(kmem_cache *s, list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_lru_noprof(s, lru, flags);
}
static inline void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc_noprof(s, flags | __GFP_ZERO);
}

// A zero-byte request returns this address; every freeing function ignores it.
#define ZERO_SIZE_PTR (reinterpret_cast<void *>(16))
#define ZERO_OR_NULL_PTR(x) (reinterpret_cast<unsigned long>(x) <= reinterpret_cast<unsigned long>(ZERO_SIZE_PTR))

// Frees count objects of the array (of cache s, or of their own caches when s is null).
void kmem_cache_free_bulk(kmem_cache *s, size_t count, void **p);

// A caller-owned array of preallocated objects of one cache, for callers that
// must not fail later; objects are taken from the top.
struct sheaf {
	union {
		struct rcu_head rcu_head;
		struct list_head barn_list;
		unsigned int capacity;
	};
	kmem_cache *cache;
	unsigned int size;
	int node;
	void *objects[];
};

sheaf *kmem_cache_prefill_sheaf(kmem_cache *s, gfp_t gfp, unsigned int count);
int kmem_cache_refill_sheaf(kmem_cache *s, gfp_t gfp, sheaf **sheafp, unsigned int count);
void *kmem_cache_alloc_from_sheaf_noprof(kmem_cache *s, gfp_t gfp, sheaf *sheaf);
static inline void *kmem_cache_alloc_from_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sheaf)
{
	return kmem_cache_alloc_from_sheaf_noprof(s, gfp, sheaf);
}
void kmem_cache_return_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sheaf);
static inline unsigned int kmem_cache_sheaf_size(sheaf *sheaf) { return sheaf->size; }

void *__kmalloc_noprof(size_t size, gfp_t flags);
void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *object);
size_t ksize(const void *object);
void *__kvmalloc_node_noprof(size_t size, gfp_t flags, int node);
// As __kmalloc_noprof, preferring memory of the given node; b is always null.
void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node);
void kvfree(const void *addr);
void *kmemdup_noprof(const void *src, size_t len, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
// s itself when it lies in the kernel's read-only data, else a copy; release with
// kfree_const, which frees only copies.
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
// A NUL-terminated kernel copy of len bytes of user memory, or an error pointer
// (-EFAULT, -ENOMEM).
char *memdup_user_nul(const void __user *src, size_t len);

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags | __GFP_ZERO); }
static inline void *krealloc(const void *p, size_t size, gfp_t flags) { return krealloc_noprof(p, size, flags); }
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc_noprof(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_noprof(size, nullptr, flags, node);
}
static inline void *kvmalloc(size_t size, gfp_t flags) { return __kvmalloc_node_noprof(size, flags, -1); }
static inline void *kvzalloc(size_t size, gfp_t flags) { return __kvmalloc_node_noprof(size, flags | __GFP_ZERO, -1); }
static inline void *kmemdup(const void *src, size_t len, gfp_t gfp) { return kmemdup_noprof(src, len, gfp); }

void kvfree_rcu_init();
void kmem_cache_init();
void kmem_cache_init_late();

// Whether the object allocator is up: boot-time allocators hand over to it then.
bool slab_is_available();
