// The object allocator's internals, shared by its files and its tests.
#pragma once

#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/kernel.h>
#include <vorna/list.h>
#include <vorna/math.h>
#include <vorna/mmzone.h>
#include <vorna/mutex.h>
#include <vorna/percpu.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

#define _RET_IP_ reinterpret_cast<unsigned long>(__builtin_return_address(0))

// One memory node.
constexpr int SLAB_NR_NODES = 1;

// A slab: the head page of its page group, read through the slab's own names.
struct slab {
	unsigned long flags;		// bit 0 lock, bit 8 reserve pages, bit 9 on the node list
	union {
		list_head slab_list;	// node partial list
		struct {
			slab *next;	// CPU partial list
			unsigned long slabs;	// slabs from this one to the end of that list
		};
		::rcu_head rcu_head;	// freeing after a grace period
	};
	kmem_cache *slab_cache;
	void *freelist;			// encoded chain of free objects
	unsigned long counters;		// inuse << 16 | objects << 1 | frozen
	unsigned int page_type;
	atomic_t _refcount;
	unsigned long obj_exts;		// per-object extension vector | 1, or 0
};
static_assert(sizeof(slab) == sizeof(page));
static_assert(offsetof(slab, slab_cache) == offsetof(page, mapping));
static_assert(offsetof(slab, freelist) == offsetof(page, index));
static_assert(offsetof(slab, counters) == offsetof(page, private_));
static_assert(offsetof(slab, page_type) == offsetof(page, page_type));
static_assert(offsetof(slab, _refcount) == offsetof(page, _refcount));
static_assert(offsetof(slab, obj_exts) == offsetof(page, memcg_data));

constexpr unsigned int SL_locked = 0;
constexpr unsigned int SL_pfmemalloc = 8;
constexpr unsigned int SL_partial = 9;

static inline page *slab_page(slab *s) { return reinterpret_cast<page *>(s); }
static inline slab *page_slab(page *p) { return reinterpret_cast<slab *>(p); }
static inline bool PageSlab(const page *p) { return (p->page_type >> 24) == PGTY_slab; }
static inline bool PageLargeKmalloc(const page *p) { return (p->page_type >> 24) == PGTY_large_kmalloc; }

static inline unsigned int slab_inuse(unsigned long counters) { return (counters >> 16) & 0xffff; }
static inline unsigned int slab_objects(unsigned long counters) { return (counters >> 1) & 0x7fff; }
static inline bool slab_frozen(unsigned long counters) { return counters & 1; }
static inline unsigned long slab_counters(unsigned int inuse, unsigned int objects, bool frozen)
{
	return (static_cast<unsigned long>(inuse) << 16) | (objects << 1) | (frozen ? 1 : 0);
}

static inline bool slab_test_pfmemalloc(const slab *s) { return s->flags & (1ul << SL_pfmemalloc); }
static inline bool slab_test_node_partial(const slab *s) { return s->flags & (1ul << SL_partial); }

// The slab's bit lock, taken with interrupts disabled.
static inline void slab_lock(slab *s)
{
	while (__atomic_fetch_or(&s->flags, 1ul << SL_locked, __ATOMIC_ACQUIRE) & (1ul << SL_locked))
		while (__atomic_load_n(&s->flags, __ATOMIC_RELAXED) & (1ul << SL_locked))
			;
}
static inline void slab_unlock(slab *s)
{
	__atomic_fetch_and(&s->flags, ~(1ul << SL_locked), __ATOMIC_RELEASE);
}

// Preferred and fallback slab sizes: order << 16 | objects.
struct kmem_cache_order_objects {
	unsigned int x;
};
static inline unsigned int oo_order(kmem_cache_order_objects x) { return x.x >> 16; }
static inline unsigned int oo_objects(kmem_cache_order_objects x) { return x.x & 0xffff; }

// Per cache and CPU. freelist and tid are replaced together.
struct kmem_cache_cpu {
	void *freelist;
	unsigned long tid;
	::slab *slab;
	::slab *partial;
	u8 lock;
} __aligned(8);

// A CPU's sheaves of one cache. The lock is only ever try-locked, with
// interrupts disabled while it is held.
struct cpu_sheaves {
	u8 lock;
	::sheaf *main;		// never null once the cache exists
	::sheaf *spare;
	::sheaf *rcu_free;	// objects waiting for a grace period
};

// Spare full and empty sheaves of one cache and node.
struct barn {
	spinlock_t lock;
	list_head sheaves_full;
	list_head sheaves_empty;
	unsigned int nr_full;
	unsigned int nr_empty;
};
constexpr unsigned int MAX_FULL_SHEAVES = 10;
constexpr unsigned int MAX_EMPTY_SHEAVES = 10;
// Pointers a flush takes from a main sheaf at a time.
constexpr unsigned int PCS_BATCH_MAX = 32;

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;
	list_head partial;
	::barn *barn;
	// Slabs of the node on any level, so that destruction sees full slabs
	// that sit on no list.
	atomic_long_t nr_slabs;
};

struct kmem_cache {
	kmem_cache_cpu __percpu *cpu_slab;
	::cpu_sheaves __percpu *cpu_sheaves;
	unsigned int flags;
	unsigned long min_partial;
	unsigned int size;
	unsigned int object_size;
	struct reciprocal_value reciprocal_size;
	unsigned int offset;
	unsigned int cpu_partial;
	unsigned int cpu_partial_slabs;
	unsigned int sheaf_capacity;
	kmem_cache_order_objects oo;
	kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount;
	void (*ctor)(void *object);
	unsigned int inuse;
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	list_head list;
	// Room for the cache's sysfs object, which the sysfs view sets up.
	unsigned long kobj[9];
	unsigned long random;
	unsigned int *random_seq;
	unsigned int useroffset;
	unsigned int usersize;
	kmem_cache_node *node[SLAB_NR_NODES];
};
#ifndef VORNA_HOSTED
static_assert(sizeof(kmem_cache) == 148, "the cache record with one node entry");
static_assert(sizeof(kmem_cache_node) == 24);
#endif

enum slab_state { DOWN, PARTIAL, UP, FULL };
extern enum slab_state slab_state;
extern mutex slab_mutex;
extern list_head slab_caches;
// The caches of cache records ("kmem_cache") and of node records ("kmem_cache_node").
extern kmem_cache *cache_cache;
extern kmem_cache *node_cache;
extern bool slab_nomerge;
extern unsigned int slub_min_order, slub_max_order, slub_min_objects;
extern workqueue *flushwq;

// Flag groups: the debug requests (accepted and cleared), the flags that keep a
// cache from being merged, those a merge partner must share, and all a creator
// may pass.
constexpr unsigned int SLAB_DEBUG_FLAGS = SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON |
					  SLAB_STORE_USER | SLAB_TRACE;
constexpr unsigned int SLAB_NEVER_MERGE = SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER |
					  SLAB_TYPESAFE_BY_RCU | SLAB_TRACE | SLAB_NOLEAKTRACE | SLAB_NO_MERGE;
constexpr unsigned int SLAB_MERGE_SAME = SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_ACCOUNT |
					 SLAB_RECLAIM_ACCOUNT;
constexpr unsigned int SLAB_CREATE_MASK =
	SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_KMALLOC | SLAB_HWCACHE_ALIGN |
	SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_STORE_USER | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU |
	SLAB_TRACE | SLAB_NOLEAKTRACE | SLAB_NO_MERGE | SLAB_ACCOUNT | SLAB_NO_USER_FLAGS |
	SLAB_RECLAIM_ACCOUNT;
static_assert(SLAB_DEBUG_FLAGS == 0x487 && SLAB_NEVER_MERGE == 0x1e86);
static_assert(SLAB_MERGE_SAME == 0xa060 && SLAB_CREATE_MASK == 0xffff);

// Flags the general allocator may never see: caller bits, high memory, DMA32.
constexpr gfp_t GFP_SLAB_BUG_MASK = ~__GFP_BITS_MASK | __GFP_HIGHMEM | __GFP_DMA32;
static_assert(GFP_SLAB_BUG_MASK == 0xfe000006u);
constexpr gfp_t GFP_CONSTRAINT_MASK = __GFP_HARDWALL | __GFP_THISNODE;

// General-purpose size classes.
constexpr unsigned int KMALLOC_MIN_SIZE = 128;
constexpr unsigned int KMALLOC_SHIFT_LOW = 7;
constexpr unsigned int KMALLOC_SHIFT_HIGH = 13;
constexpr unsigned int KMALLOC_MAX_CACHE_SIZE = 1u << KMALLOC_SHIFT_HIGH;
constexpr unsigned int KMALLOC_MAX_SIZE = PAGE_SIZE << MAX_PAGE_ORDER;
enum kmalloc_cache_type {
	KMALLOC_NORMAL, KMALLOC_RECLAIM, KMALLOC_DMA, KMALLOC_CGROUP, KMALLOC_NO_OBJ_EXT,
	NR_KMALLOC_TYPES
};
using kmem_buckets_row = kmem_cache *[KMALLOC_SHIFT_HIGH + 1];
extern kmem_buckets_row kmalloc_caches[NR_KMALLOC_TYPES];
extern u8 size_class_index[24];
struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};
extern const kmalloc_info_struct kmalloc_name_table[];

static inline kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (flags & __GFP_NO_OBJ_EXT)
		return KMALLOC_NO_OBJ_EXT;
	if (!(flags & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT)))
		return KMALLOC_NORMAL;
	if (flags & __GFP_DMA)
		return KMALLOC_DMA;
	if (flags & __GFP_RECLAIMABLE)
		return KMALLOC_RECLAIM;
	return KMALLOC_CGROUP;
}

// Class index of a request of 1 to 8192 bytes.
static inline unsigned int kmalloc_index(size_t size)
{
	if (size <= 192)
		return size_class_index[(size - 1) / 8];
	return 32 - __builtin_clz(static_cast<unsigned int>(size - 1));
}

// Order of a block of size bytes: the smallest k with PAGE_SIZE << k >= size.
static inline unsigned int get_order(unsigned long size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return 8 * sizeof(long) - __builtin_clzl((size - 1) >> PAGE_SHIFT);
}

static inline kmem_cache_node *get_node(const kmem_cache *s, int node) { return s->node[node]; }
static inline int slab_nid(const slab *) { return 0; }

static inline void *slab_address(slab *s) { return page_address(slab_page(s)); }
static inline unsigned int slab_order(slab *s) { return folio_order(reinterpret_cast<folio *>(s)); }
static inline size_t slab_size(slab *s) { return PAGE_SIZE << slab_order(s); }

extern void *high_memory;

// The head page of a directly mapped address, or null for any other address.
static inline page *virt_to_head_page_checked(const void *addr)
{
	if (addr < __va(0) || addr >= high_memory)
		return nullptr;
	unsigned long pfn = __pa(addr) >> PAGE_SHIFT;
	if (!pfn_valid(pfn))
		return nullptr;
	return compound_head(pfn_to_page_inline(pfn));
}
// The slab that holds addr, or null when addr is not in a slab.
static inline slab *virt_to_slab(const void *addr)
{
	page *p = virt_to_head_page_checked(addr);
	return p && PageSlab(p) ? page_slab(p) : nullptr;
}

// Free pointers: stored encoded with the cache's random value and the byte-swapped
// address of the pointer word, so that an overwritten or guessed pointer does not
// lead anywhere useful.
static inline unsigned long swab_long(unsigned long x)
{
	if constexpr (sizeof(long) == 8)
		return __builtin_bswap64(x);
	else
		return __builtin_bswap32(static_cast<u32>(x));
}
static inline void *freelist_ptr_decode(const kmem_cache *s, unsigned long stored, unsigned long ptr_addr)
{
	return reinterpret_cast<void *>(stored ^ s->random ^ swab_long(ptr_addr));
}
static inline void *get_freepointer(const kmem_cache *s, void *object)
{
	unsigned long addr = reinterpret_cast<unsigned long>(object) + s->offset;
	return freelist_ptr_decode(s, *reinterpret_cast<unsigned long *>(addr), addr);
}
static inline void set_freepointer(const kmem_cache *s, void *object, void *fp)
{
	unsigned long addr = reinterpret_cast<unsigned long>(object) + s->offset;
	*reinterpret_cast<unsigned long *>(addr) = reinterpret_cast<unsigned long>(fp) ^ s->random ^ swab_long(addr);
}

// Common creation steps (slab_common.cpp) and the cache-specific ones (slub.cpp).
int do_kmem_cache_create(kmem_cache *s, const char *name, unsigned int size, kmem_cache_args *args,
			 unsigned int flags);
int __kmem_cache_shutdown(kmem_cache *s);
void __kmem_cache_release(kmem_cache *s);
void slab_kmem_cache_release(kmem_cache *s);
void kmem_cache_release(kmem_cache *s);
int __kmem_cache_shrink(kmem_cache *s);
int kmem_cache_shrink(kmem_cache *s);
unsigned int kmem_cache_flags(unsigned int flags, const char *name);
bool slab_unmergeable(kmem_cache *s);
kmem_cache *find_mergeable(unsigned int size, unsigned int align, unsigned int flags, const char *name,
			   void (*ctor)(void *));
unsigned int calculate_alignment(unsigned int flags, unsigned int align, unsigned int size);
void create_boot_cache(kmem_cache *s, const char *name, unsigned int size, unsigned int flags,
		       unsigned int useroffset, unsigned int usersize);
int init_cache_random_seq(kmem_cache *s);
int cache_random_seq_create(kmem_cache *s, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(kmem_cache *s);
void setup_kmalloc_cache_index_table();
void create_kmalloc_caches();
gfp_t kmalloc_fix_flags(gfp_t flags);
void defer_free_barrier();

// Allocation and freeing paths.
void *slab_alloc_node(kmem_cache *s, list_lru *lru, gfp_t flags, int node, unsigned long caller,
		      size_t orig_size);
void slab_free(kmem_cache *s, slab *slab, void *object, unsigned long caller);
void *___slab_alloc(kmem_cache *s, gfp_t flags, int node, unsigned long caller, size_t orig_size);
void __slab_free(kmem_cache *s, slab *slab, void *head, void *tail, int cnt, unsigned long caller);
slab *new_slab(kmem_cache *s, gfp_t flags, int node);
void __free_slab(kmem_cache *s, slab *slab);
void deactivate_slab(kmem_cache *s, slab *slab, void *freelist);
void __put_partials(kmem_cache *s, slab *partial_slab);
void put_cpu_partial(kmem_cache *s, slab *slab, bool drain);
void flush_all_cpus_locked(kmem_cache *s);
void flush_all(kmem_cache *s);
void flush_cpu_slab(work_item *w);
void __flush_cpu_slab(kmem_cache *s, unsigned int cpu);
int divo_cpu_dead(unsigned int cpu);
int __kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t size, void **p);
void __kmem_cache_free_bulk(kmem_cache *s, size_t size, void **p);
int alloc_slab_obj_exts(slab *slab, kmem_cache *s, gfp_t gfp, bool new_slab);
void free_large_kmalloc(folio *folio, void *object);
size_t __ksize(const void *object);
kmem_cache *kmalloc_slab(size_t size, kmem_buckets *b, gfp_t flags);

// Zeroing on allocation and on free, as the settings and flags ask.
void *maybe_wipe(kmem_cache *s, void *object, gfp_t flags);
void maybe_wipe_on_free(kmem_cache *s, void *object);

// Per-CPU flush work (one record per CPU, guarded by the flush mutex).
struct slub_flush_work {
	work_item work;
	kmem_cache *s;
	unsigned int cpu;
	bool skip;
};

// Sheaves and barns (sheaves.cpp).
sheaf *alloc_empty_sheaf(kmem_cache *s, gfp_t gfp);
void free_empty_sheaf(kmem_cache *s, sheaf *sheaf);
sheaf *barn_get_empty_sheaf(barn *barn);
void barn_put_empty_sheaf(barn *barn, sheaf *sheaf);
void barn_put_full_sheaf(barn *barn, sheaf *sheaf);
sheaf *barn_replace_empty_sheaf(barn *barn, sheaf *empty);
sheaf *barn_replace_full_sheaf(barn *barn, sheaf *full);
void barn_init(barn *barn);
void barn_shrink(kmem_cache *s, barn *barn);
cpu_sheaves *__pcs_replace_empty_main(kmem_cache *s, cpu_sheaves *pcs, gfp_t gfp, unsigned long *irqflags);
cpu_sheaves *__pcs_replace_full_main(kmem_cache *s, cpu_sheaves *pcs, unsigned long *irqflags);
unsigned int __sheaf_flush_main_batch(kmem_cache *s);
// The sheaf steps of the allocation and freeing paths: null or false when the
// object must take the slab path.
void *alloc_from_pcs(kmem_cache *s, gfp_t gfp);
bool free_to_pcs(kmem_cache *s, void *object);
size_t alloc_from_pcs_bulk(kmem_cache *s, size_t size, void **p);
size_t free_to_pcs_bulk(kmem_cache *s, size_t size, void **p);
int init_percpu_sheaves(kmem_cache *s);
void free_percpu_sheaves(kmem_cache *s);
bool pcs_has_objects(kmem_cache *s, unsigned int cpu);
void pcs_flush_all(kmem_cache *s, unsigned int cpu);
void __pcs_flush_all_cpu(kmem_cache *s, unsigned int cpu);
void rcu_free_sheaf(rcu_head *head);
void rcu_free_sheaf_nobarn(rcu_head *head);
void __rcu_free_sheaf_prepare(kmem_cache *s, sheaf *sheaf);
void flush_rcu_sheaf(work_item *w);
bool __kfree_rcu_sheaf(kmem_cache *s, void *obj);
void flush_rcu_sheaves_on_cache(kmem_cache *s);
void flush_all_rcu_sheaves();
