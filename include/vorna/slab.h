// Object caches and general-purpose allocation.
#pragma once

#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

struct kmem_cache;
struct kmem_buckets;

// Cache creation flags (a creator may pass bits 0 to 15).
constexpr unsigned int SLAB_CONSISTENCY_CHECKS = 0x00000001;	// debug requests: accepted, cleared
constexpr unsigned int SLAB_RED_ZONE = 0x00000002;
constexpr unsigned int SLAB_POISON = 0x00000004;
constexpr unsigned int SLAB_KMALLOC = 0x00000008;		// a general-purpose size class
constexpr unsigned int SLAB_HWCACHE_ALIGN = 0x00000010;
constexpr unsigned int SLAB_CACHE_DMA = 0x00000020;
constexpr unsigned int SLAB_CACHE_DMA32 = 0x00000040;
constexpr unsigned int SLAB_STORE_USER = 0x00000080;
constexpr unsigned int SLAB_PANIC = 0x00000100;		// fail-stop when creation fails
// Slab pages go back only after a grace period; objects may be reused at once.
constexpr unsigned int SLAB_DESTROY_BY_RCU = 0x00000200;
constexpr unsigned int SLAB_TYPESAFE_BY_RCU = SLAB_DESTROY_BY_RCU;
constexpr unsigned int SLAB_TRACE = 0x00000400;
constexpr unsigned int SLAB_NOLEAKTRACE = 0x00000800;
constexpr unsigned int SLAB_NO_MERGE = 0x00001000;
constexpr unsigned int SLAB_ACCOUNT = 0x00002000;
constexpr unsigned int SLAB_NO_USER_FLAGS = 0x00004000;
constexpr unsigned int SLAB_RECLAIM_ACCOUNT = 0x00008000;	// pages count as reclaimable
constexpr unsigned int SLAB_NO_OBJ_EXT = 0x00040000;		// internal: the two boot caches

struct kmem_cache_args {
	unsigned int align;
	unsigned int useroffset;
	unsigned int usersize;
	unsigned int freeptr_offset;
	bool use_freeptr_offset;
	void (*ctor)(void *object);
	unsigned int sheaf_capacity;
};

[[nodiscard]] kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
				     kmem_cache_args *args, unsigned int flags);
void kmem_cache_destroy(kmem_cache *s);
unsigned int kmem_cache_size(kmem_cache *s);
// Gives empty slabs back to the page allocator; 0.
int kmem_cache_shrink(kmem_cache *s);
// Objects allocated and not freed, counted after a shrink (for leak checks).
unsigned long kmem_cache_objects_in_use(kmem_cache *s);
[[nodiscard]] void *kmem_cache_alloc_noprof(kmem_cache *s, gfp_t flags);
// As kmem_cache_alloc_noprof, the object charged to the LRU list (null for none).
struct list_lru;
[[nodiscard]] void *kmem_cache_alloc_lru_noprof(kmem_cache *s, list_lru *lru, gfp_t flags);
[[nodiscard]] void *kmem_cache_alloc_node_noprof(kmem_cache *s, gfp_t flags, int node);
void kmem_cache_free(kmem_cache *s, void *object);
// Fills all count entries of p, or returns 0 with nothing allocated.
[[nodiscard]] int kmem_cache_alloc_bulk_noprof(kmem_cache *s, gfp_t flags, size_t count, void **p);
// Frees without spinning on any lock (any context).
void kfree_nolock(const void *object);
bool kmem_cache_charge(void *object, gfp_t gfp);
// Prints, as a continuation of the current log line, the cache and place of
// the slab object that holds the address; false when it is not in a slab.
bool kmem_dump_obj(void *object);
// The cache that owns the slab object at addr, or null.
kmem_cache *bpf_get_kmem_cache(unsigned long addr);

[[nodiscard]] static inline kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
					    unsigned int flags, void (*ctor)(void *))
{
	kmem_cache_args args = {};
	args.align = align;
	args.ctor = ctor;
	return __kmem_cache_create_args(name, size, &args, flags);
}

[[nodiscard]] static inline void *kmem_cache_alloc(kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags); }
[[nodiscard]] static inline void *kmem_cache_alloc_lru(kmem_cache *s, list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_lru_noprof(s, lru, flags);
}
[[nodiscard]] static inline void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags)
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

[[nodiscard]] sheaf *kmem_cache_prefill_sheaf(kmem_cache *s, gfp_t gfp, unsigned int count);
[[nodiscard]] int kmem_cache_refill_sheaf(kmem_cache *s, gfp_t gfp, sheaf **sheafp, unsigned int count);
[[nodiscard]] void *kmem_cache_alloc_from_sheaf_noprof(kmem_cache *s, gfp_t gfp, sheaf *sheaf);
[[nodiscard]] static inline void *kmem_cache_alloc_from_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sheaf)
{
	return kmem_cache_alloc_from_sheaf_noprof(s, gfp, sheaf);
}
void kmem_cache_return_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sheaf);
static inline unsigned int kmem_cache_sheaf_size(sheaf *sheaf) { return sheaf->size; }

[[nodiscard]] void *__kmalloc_noprof(size_t size, gfp_t flags);
[[nodiscard]] void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node);
[[nodiscard]] void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node,
					 unsigned long caller);
[[nodiscard]] void *__kmalloc_cache_noprof(kmem_cache *s, gfp_t flags, size_t size);
[[nodiscard]] void *__kmalloc_cache_node_noprof(kmem_cache *s, gfp_t flags, int node, size_t size);
[[nodiscard]] void *__kmalloc_large_noprof(size_t size, gfp_t flags);
[[nodiscard]] void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node);
// Not available here: null for every non-zero size.
[[nodiscard]] void *kmalloc_nolock_noprof(size_t size, gfp_t flags, int node);
void kfree(const void *object);
// Clears the whole usable block before freeing it.
void kfree_sensitive(const void *object);
void kvfree(const void *addr);
void kvfree_sensitive(const void *addr, size_t len);
size_t ksize(const void *object);
// The size a request of size bytes really gets.
size_t kmalloc_size_roundup(size_t size);
[[nodiscard]] void *krealloc_node_align_noprof(const void *p, size_t new_size, unsigned long align, gfp_t flags, int node);
[[nodiscard]] void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags);
[[nodiscard]] void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags, int node);
[[nodiscard]] void *__kvmalloc_node_noprof(size_t size, gfp_t flags, int node);
[[nodiscard]] void *kvrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags, int node);
// A set of size classes of its own for one kind of allocation.
[[nodiscard]] kmem_buckets *kmem_buckets_create(const char *name, unsigned int flags, unsigned int useroffset,
				  unsigned int usersize, void (*ctor)(void *));
[[nodiscard]] void *kmemdup_noprof(const void *src, size_t len, gfp_t gfp);
[[nodiscard]] char *kstrdup(const char *s, gfp_t gfp);
[[nodiscard]] char *kstrndup(const char *s, size_t max, gfp_t gfp);
// s itself when it lies in the kernel's read-only data, else a copy; release with
// kfree_const, which frees only copies.
[[nodiscard]] const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
// A NUL-terminated kernel copy of len bytes of user memory, or an error pointer
// (-EFAULT, -ENOMEM).
[[nodiscard]] char *memdup_user_nul(const void __user *src, size_t len);
// Copies of user memory, or an error pointer (-EFAULT, -ENOMEM); the v form may
// come from vmalloc and goes back with kvfree.
[[nodiscard]] void *memdup_user(const void __user *src, size_t len);
[[nodiscard]] void *vmemdup_user(const void __user *src, size_t len);
// A copy of a user string of at most n bytes with its NUL: -EFAULT when it
// cannot be read, -EINVAL when it is longer.
[[nodiscard]] char *strndup_user(const char __user *s, long n);
// count elements of size bytes; null when the product does not fit.
[[nodiscard]] void *kmemdup_array(const void *src, size_t count, size_t size, gfp_t gfp);
// len bytes of s and a NUL; null for a null s.
[[nodiscard]] char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
[[nodiscard]] void *kvmemdup(const void *src, size_t len, gfp_t gfp);

[[nodiscard]] static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags); }
[[nodiscard]] static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags | __GFP_ZERO); }
[[nodiscard]] static inline void *krealloc(const void *p, size_t size, gfp_t flags) { return krealloc_noprof(p, size, flags); }
[[nodiscard]] static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc_noprof(bytes, flags);
}
[[nodiscard]] static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
[[nodiscard]] static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_noprof(size, nullptr, flags, node);
}
[[nodiscard]] static inline void *kvmalloc(size_t size, gfp_t flags) { return __kvmalloc_node_noprof(size, flags, -1); }
[[nodiscard]] static inline void *kvzalloc(size_t size, gfp_t flags) { return __kvmalloc_node_noprof(size, flags | __GFP_ZERO, -1); }
[[nodiscard]] static inline void *kvrealloc(const void *p, size_t size, gfp_t flags)
{
	return kvrealloc_node_align_noprof(p, size, 1, flags, -1);
}
[[nodiscard]] static inline void *kmem_cache_alloc_node(kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc_node_noprof(s, flags, node);
}
[[nodiscard]] static inline int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t count, void **p)
{
	return kmem_cache_alloc_bulk_noprof(s, flags, count, p);
}
[[nodiscard]] static inline void *kmemdup(const void *src, size_t len, gfp_t gfp) { return kmemdup_noprof(src, len, gfp); }

void kvfree_rcu_init();
void kmem_cache_init();
void kmem_cache_init_late();

// Whether the object allocator is up: boot-time allocators hand over to it then.
bool slab_is_available();
