// Cache creation, merging and destruction, and general-purpose allocation on
// a ladder of size-class caches with large blocks straight from the page allocator.
#include "slab.h"

#include <vorna/cache.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/rcupdate.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>

#include "internal.h"

enum slab_state slab_state;
DEFINE_MUTEX(slab_mutex);
LIST_HEAD(slab_caches);
kmem_cache *cache_cache;
kmem_cache *node_cache;
bool slab_nomerge;

namespace {

constexpr unsigned int ARCH_SLAB_MINALIGN = 8;

int setup_slab_nomerge(char *) { slab_nomerge = true; return 1; }
int setup_slab_merge(char *) { slab_nomerge = false; return 1; }
int setup_divo_nomerge(char *str) { return setup_slab_nomerge(str); }
int setup_divo_merge(char *str) { return setup_slab_merge(str); }

}	// namespace

__setup("slab_nomerge", setup_slab_nomerge);
__setup("divo_nomerge", setup_divo_nomerge);
__setup("slab_merge", setup_slab_merge);
__setup("divo_merge", setup_divo_merge);

unsigned int kmem_cache_size(kmem_cache *s) { return s->object_size; }

bool slab_is_available() { return slab_state >= UP; }

// ---- Random object order ----

int cache_random_seq_create(kmem_cache *s, unsigned int count, gfp_t gfp)
{
	if (count < 2 || s->random_seq)
		return 0;
	if (count >= (1u << 30))
		return -ENOMEM;
	auto *seq = static_cast<unsigned int *>(__kmalloc_noprof(count * sizeof(unsigned int), gfp));
	if (!seq)
		return -ENOMEM;
	for (unsigned int i = 0; i < count; i++)
		seq[i] = i;
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int j = __get_random_u32_below(i + 1);
		unsigned int t = seq[i];
		seq[i] = seq[j];
		seq[j] = t;
	}
	for (unsigned int i = 0; i < count; i++)
		seq[i] *= s->size;
	s->random_seq = seq;
	return 0;
}

void cache_random_seq_destroy(kmem_cache *s)
{
	kfree(s->random_seq);
	s->random_seq = nullptr;
}

int init_cache_random_seq(kmem_cache *s)
{
	if (s->random_seq)
		return 0;
	int err = cache_random_seq_create(s, oo_objects(s->oo), GFP_KERNEL);
	if (err)
		pr_err("DIVO: Unable to initialize free list for %s\n", s->name);
	return err;
}

// ---- Merging ----

unsigned int calculate_alignment(unsigned int flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = L1_CACHE_BYTES;
		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, ARCH_SLAB_MINALIGN);
	return ALIGN(align, static_cast<unsigned int>(sizeof(void *)));
}

bool slab_unmergeable(kmem_cache *s)
{
	return slab_nomerge || (s->flags & SLAB_NEVER_MERGE) || s->ctor || s->usersize || s->sheaf_capacity ||
	       s->cpu_sheaves || s->refcount < 0;
}

kmem_cache *find_mergeable(unsigned int size, unsigned int align, unsigned int flags, const char *name,
			   void (*ctor)(void *))
{
	if (slab_nomerge || ctor || (flags & SLAB_NEVER_MERGE))
		return nullptr;
	size = ALIGN(size, static_cast<unsigned int>(sizeof(void *)));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(flags, name);

	for (kmem_cache *s : list_entries_reverse<&kmem_cache::list>(&slab_caches)) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		// A cache whose slots are not aligned as asked cannot serve.
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

namespace {

kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, unsigned int flags,
			       void (*ctor)(void *))
{
	kmem_cache *s = find_mergeable(size, align, flags, name, ctor);

	if (s) {
		// Aliases are published by the sysfs view once it exists.
		s->refcount++;
		s->object_size = max(s->object_size, size);
		s->inuse = max(s->inuse, ALIGN(size, static_cast<unsigned int>(sizeof(void *))));
	}
	return s;
}

kmem_cache *create_cache(const char *name, unsigned int object_size, kmem_cache_args *args,
			 unsigned int flags, int *errp)
{
	kmem_cache *s;
	int err;

	// A requested free-pointer place must lie inside an object that stays valid
	// while free.
	if (args->use_freeptr_offset &&
	    (args->freeptr_offset >= object_size || !(flags & SLAB_DESTROY_BY_RCU) ||
	     (args->freeptr_offset & (sizeof(void *) - 1)))) {
		*errp = -EINVAL;
		return nullptr;
	}
	s = static_cast<kmem_cache *>(kmem_cache_zalloc(cache_cache, GFP_KERNEL));
	if (!s) {
		*errp = -ENOMEM;
		return nullptr;
	}
	err = do_kmem_cache_create(s, name, object_size, args, flags);
	if (err) {
		kmem_cache_free(cache_cache, s);
		*errp = err;
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

}	// namespace

kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size, kmem_cache_args *args,
				     unsigned int flags)
{
	kmem_cache *s = nullptr;
	const char *cache_name = nullptr;
	kmem_cache_args defaults = {};
	int err = 0;

	if (!args)
		args = &defaults;
	flags &= ~SLAB_DEBUG_FLAGS;
	mutex_lock(&slab_mutex);

	if (flags & ~SLAB_CREATE_MASK) {
		err = -EINVAL;
		goto out_unlock;
	}
	if (!args->usersize && args->useroffset) {
		WARN_ON(true);
		args->useroffset = 0;
	}
	if (args->usersize > object_size || object_size - args->usersize < args->useroffset) {
		WARN_ON(true);
		args->usersize = args->useroffset = 0;
	}
	if (!args->usersize && !args->sheaf_capacity) {
		s = __kmem_cache_alias(name, object_size, args->align, flags, args->ctor);
		if (s)
			goto out_unlock;
	}
	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	args->align = calculate_alignment(flags, args->align, object_size);
	s = create_cache(cache_name, object_size, args, flags, &err);
	if (!s)
		kfree_const(cache_name);

out_unlock:
	mutex_unlock(&slab_mutex);
	if (err) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "__kmem_cache_create_args", name, err);
		pr_warn("%s(%s) failed with error %d\n", "__kmem_cache_create_args", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

// ---- Destruction ----

void slab_kmem_cache_release(kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(cache_cache, s);
}

void kmem_cache_release(kmem_cache *s) { slab_kmem_cache_release(s); }

void kmem_cache_destroy(kmem_cache *s)
{
	if (!s)
		return;
	// Grace-period sheaves, queued grace-period frees and deferred lock-free
	// frees must all reach the cache before it goes.
	kvfree_rcu_barrier_on_cache(s);
	defer_free_barrier();

	mutex_lock(&slab_mutex);
	if (--s->refcount) {
		mutex_unlock(&slab_mutex);
		return;
	}
	int busy = __kmem_cache_shutdown(s);
	if (busy)
		WARN(true, "%s %s: Slab cache still has objects when called from %pS", "kmem_cache_destroy",
		     s->name, reinterpret_cast<void *>(_RET_IP_));
	list_del(&s->list);
	mutex_unlock(&slab_mutex);
	// Objects still out: nothing that may be referenced is freed.
	if (busy)
		return;
	if (s->flags & SLAB_DESTROY_BY_RCU)
		rcu_barrier();
	kmem_cache_release(s);
}

int kmem_cache_shrink(kmem_cache *s)
{
	return __kmem_cache_shrink(s);
}

// ---- Boot caches ----

void create_boot_cache(kmem_cache *s, const char *name, unsigned int size, unsigned int flags,
		       unsigned int useroffset, unsigned int usersize)
{
	kmem_cache_args args = {};
	unsigned int align = ARCH_SLAB_MINALIGN;

	// Size classes are aligned to the largest power of two that divides them,
	// at least the DMA alignment; the boot caches to the DMA alignment.
	if (flags & SLAB_KMALLOC)
		align = max(KMALLOC_MIN_SIZE, size & -size);
	else
		align = KMALLOC_MIN_SIZE;
	args.align = calculate_alignment(flags, align, size);
	args.useroffset = useroffset;
	args.usersize = usersize;
	int err = do_kmem_cache_create(s, name, size, &args, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;	// boot caches are never merged into
}

// ---- Size classes ----

kmem_buckets_row kmalloc_caches[NR_KMALLOC_TYPES];
namespace {
kmem_cache *kmem_buckets_cache;
}

// Built-in contents point at small classes that are never created; start-up
// rewrites them.
u8 size_class_index[24] = {
	3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1, 7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2,
};

#define KMALLOC_NAMES(sz, text)                                                                  \
	{ { "kmalloc-" text, "kmalloc-rcl-" text, "dma-kmalloc-" text, "kmalloc-cg-" text,       \
	    "kmalloc-no-objext-" text }, sz }

const kmalloc_info_struct kmalloc_name_table[] = {
	KMALLOC_NAMES(0, "0"), KMALLOC_NAMES(96, "96"), KMALLOC_NAMES(192, "192"),
	KMALLOC_NAMES(8, "8"), KMALLOC_NAMES(16, "16"), KMALLOC_NAMES(32, "32"),
	KMALLOC_NAMES(64, "64"), KMALLOC_NAMES(128, "128"), KMALLOC_NAMES(256, "256"),
	KMALLOC_NAMES(512, "512"), KMALLOC_NAMES(1024, "1k"), KMALLOC_NAMES(2048, "2k"),
	KMALLOC_NAMES(4096, "4k"), KMALLOC_NAMES(8192, "8k"), KMALLOC_NAMES(16384, "16k"),
	KMALLOC_NAMES(32768, "32k"), KMALLOC_NAMES(65536, "64k"), KMALLOC_NAMES(131072, "128k"),
	KMALLOC_NAMES(262144, "256k"), KMALLOC_NAMES(524288, "512k"), KMALLOC_NAMES(1048576, "1M"),
	KMALLOC_NAMES(2097152, "2M"),
};

void setup_kmalloc_cache_index_table()
{
	for (unsigned int i = 0; i < 24; i++)
		size_class_index[i] = i < 16 ? KMALLOC_SHIFT_LOW : KMALLOC_SHIFT_LOW + 1;
}

namespace {

// Memory-cgroup kernel accounting is never enabled in this build.
constexpr bool memcg_kmem_online = false;

const unsigned int kmalloc_type_flags[NR_KMALLOC_TYPES] = {
	SLAB_NO_MERGE, SLAB_RECLAIM_ACCOUNT, SLAB_CACHE_DMA, SLAB_ACCOUNT, 0,
};

}	// namespace

void create_kmalloc_caches()
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		for (unsigned int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if ((type == KMALLOC_CGROUP && !memcg_kmem_online) || type == KMALLOC_NO_OBJ_EXT) {
				kmalloc_caches[type][i] = kmalloc_caches[KMALLOC_NORMAL][i];
				continue;
			}
			if (kmalloc_caches[type][i])
				continue;
			const char *name = kmalloc_name_table[i].name[type];
			auto *s = static_cast<kmem_cache *>(kmem_cache_zalloc(cache_cache, GFP_NOWAIT));
			if (!s)
				panic("Out of memory when creating slab %s\n", name);
			create_boot_cache(s, name, kmalloc_name_table[i].size,
					  kmalloc_type_flags[type] | SLAB_KMALLOC, 0, kmalloc_name_table[i].size);
			list_add(&s->list, &slab_caches);
			s->refcount = 1;
			kmalloc_caches[type][i] = s;
		}
	}
	slab_state = UP;
	kmem_buckets_cache = kmem_cache_create("kmalloc_buckets", sizeof(kmem_buckets_row), 0, SLAB_NO_MERGE,
					       nullptr);
}

kmem_cache *kmalloc_slab(size_t size, kmem_buckets *b, gfp_t flags)
{
	unsigned int index = kmalloc_index(size);

	if (b)
		return (*reinterpret_cast<kmem_buckets_row *>(b))[index];
	return kmalloc_caches[kmalloc_type(flags)][index];
}

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

	flags &= ~GFP_SLAB_BUG_MASK;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
		&invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

// ---- Large blocks ----

namespace {

void *___kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	unsigned int order = get_order(size);
	page *p = __alloc_pages_noprof(flags | __GFP_COMP, order, node < 0 ? 0 : node, nullptr);
	if (!p)
		return nullptr;
	p->page_type = PGTY_large_kmalloc << 24;
	mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, static_cast<long>(PAGE_SIZE << order));
	return page_address(p);
}

size_t large_block_size(folio *f, const void *object)
{
	size_t size = folio_nr_pages(f) * PAGE_SIZE;

	if (WARN_ON(size <= KMALLOC_MAX_CACHE_SIZE || page_address(&f->page_) != object))
		return 0;
	return size;
}

void *kmalloc_node_common(size_t size, kmem_buckets *b, gfp_t flags, int node, unsigned long caller)
{
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return ___kmalloc_large_node(size, flags, node);
	if (unlikely(!size))
		return ZERO_SIZE_PTR;
	kmem_cache *s = kmalloc_slab(size, b, flags);
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node(s, nullptr, flags, node, caller, size);
}

}	// namespace

void free_large_kmalloc(folio *f, void *object)
{
	page *p = &f->page_;

	if (!PageLargeKmalloc(p)) {
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(true, "%s", "");
			pr_warn("page: refcount:%d mapcount:%d mapping:%p index:%#lx flags:%#lx\n", page_ref_count(p),
				page_mapcount_raw(p), static_cast<void *>(p->mapping), p->index, p->flags);
			pr_warn("page dumped because: %s\n", "Not a kmalloc allocation");
		}
		return;
	}
	unsigned int order = folio_order(f);
	if (WARN_ON_ONCE(order == 0))
		pr_warn_once("object pointer: 0x%p\n", object);
	mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, -static_cast<long>(PAGE_SIZE << order));
	p->page_type = 0xffffffffu;
	__free_pages(p, order);
}

void *__kmalloc_large_noprof(size_t size, gfp_t flags) { return ___kmalloc_large_node(size, flags, NUMA_NO_NODE); }

void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node)
{
	return ___kmalloc_large_node(size, flags, node);
}

void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	return kmalloc_node_common(size, nullptr, flags, NUMA_NO_NODE, _RET_IP_);
}

void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	return kmalloc_node_common(size, b, flags, node, _RET_IP_);
}

void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node,
					 unsigned long caller)
{
	return kmalloc_node_common(size, b, flags, node, caller);
}

void *__kmalloc_cache_noprof(kmem_cache *s, gfp_t flags, size_t size)
{
	return slab_alloc_node(s, nullptr, flags, NUMA_NO_NODE, _RET_IP_, size);
}

void *__kmalloc_cache_node_noprof(kmem_cache *s, gfp_t flags, int node, size_t size)
{
	return slab_alloc_node(s, nullptr, flags, node, _RET_IP_, size);
}

void *kmalloc_nolock_noprof(size_t size, gfp_t flags, int node)
{
	return size ? nullptr : ZERO_SIZE_PTR;
}

void kfree(const void *object)
{
	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	void *x = const_cast<void *>(object);
	page *head = virt_to_head_page_checked(x);
	if (unlikely(!head)) {
		WARN_ONCE(true, "%s: %px is not in the page map\n", "kfree", x);
		return;
	}
	if (unlikely(!PageSlab(head))) {
		free_large_kmalloc(page_folio(head), x);
		return;
	}
	slab *slab = page_slab(head);
	slab_free(slab->slab_cache, slab, x, _RET_IP_);
}

size_t __ksize(const void *object)
{
	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	page *head = virt_to_head_page_checked(object);
	if (!head)
		return 0;
	if (unlikely(!PageSlab(head))) {
		if (WARN_ON(!PageLargeKmalloc(head)))
			return 0;
		return large_block_size(page_folio(head), object);
	}
	kmem_cache *s = page_slab(head)->slab_cache;
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

size_t ksize(const void *object)
{
	if (ZERO_OR_NULL_PTR(object))
		return 0;
	return __ksize(object);
}

void kfree_sensitive(const void *object)
{
	if (ZERO_OR_NULL_PTR(object))
		return;
	size_t ks = __ksize(object);
	memzero_explicit(const_cast<void *>(object), ks);
	kfree(object);
}

size_t kmalloc_size_roundup(size_t size)
{
	if (size && size <= KMALLOC_MAX_CACHE_SIZE) {
		kmem_cache *s = kmalloc_slab(size, nullptr, GFP_KERNEL);
		return s ? s->object_size : size;
	}
	if (size && size <= KMALLOC_MAX_SIZE)
		return PAGE_SIZE << get_order(size);
	return size;
}

// ---- Resizing ----

void *krealloc_node_align_noprof(const void *p, size_t new_size, unsigned long align, gfp_t flags, int nid)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	if (ZERO_OR_NULL_PTR(p))
		return kmalloc_node_common(new_size, nullptr, flags, nid, _RET_IP_);

	void *x = const_cast<void *>(p);
	page *head = virt_to_head_page_checked(x);
	size_t ks = 0;
	if (head && PageSlab(head))
		ks = page_slab(head)->slab_cache->object_size;
	else if (head)
		ks = large_block_size(page_folio(head), x);

	bool node_ok = !(flags & __GFP_THISNODE) || nid == NUMA_NO_NODE || nid == 0;
	if (new_size <= ks && !(reinterpret_cast<unsigned long>(p) & (align - 1)) && node_ok) {
		if (flags & __GFP_ZERO)
			memset(static_cast<char *>(x) + new_size, 0, ks - new_size);
		return x;
	}
	void *ret = kmalloc_node_common(new_size, nullptr, flags, nid, _RET_IP_);
	if (ret) {
		memcpy(ret, p, min(ks, new_size));
		kfree(p);
	}
	return ret;
}

void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags)
{
	return krealloc_node_align_noprof(p, new_size, 1, flags, NUMA_NO_NODE);
}

namespace {

// Flags of the physically contiguous attempt of a kv request: fail fast, quietly.
gfp_t kmalloc_gfp_adjust(gfp_t flags, size_t size)
{
	if (size > PAGE_SIZE) {
		flags |= __GFP_NOWARN;
		if (!(flags & __GFP_RETRY_MAYFAIL))
			flags &= ~__GFP_DIRECT_RECLAIM;
		flags &= ~__GFP_NOFAIL;
	}
	return flags;
}

}	// namespace

void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags, int node)
{
	void *ret = kmalloc_node_common(size, b, kmalloc_gfp_adjust(flags, size), node, _RET_IP_);

	if (ret || size <= PAGE_SIZE)
		return ret;
	if (!gfpflags_allow_blocking(flags))
		return nullptr;
	if (unlikely(size > 0x7fffffffu)) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	return __vmalloc_node_range_noprof(size, align, VMALLOC_START, VMALLOC_END, flags, pgprot_kernel(),
					   VM_ALLOW_HUGE_VMAP, node, __builtin_return_address(0));
}

void *__kvmalloc_node_noprof(size_t size, gfp_t flags, int node)
{
	return __kvmalloc_node_noprof(size, nullptr, 1, flags, node);
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

void kvfree_sensitive(const void *addr, size_t len)
{
	if (likely(!ZERO_OR_NULL_PTR(addr))) {
		memzero_explicit(const_cast<void *>(addr), len);
		kvfree(addr);
	}
}

void *kvrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags, int nid)
{
	if (is_vmalloc_addr(p))
		return vrealloc_node_align_noprof(p, size, align, flags, nid);
	void *n = krealloc_node_align_noprof(p, size, align, kmalloc_gfp_adjust(flags, size), nid);
	if (n)
		return n;
	n = __kvmalloc_node_noprof(size, nullptr, align, flags, nid);
	if (!n)
		return nullptr;
	if (!ZERO_OR_NULL_PTR(p)) {
		memcpy(n, p, min(size, ksize(p)));
		kfree(p);
	}
	return n;
}

// ---- Bucket sets ----

kmem_buckets *kmem_buckets_create(const char *name, unsigned int flags, unsigned int useroffset,
				  unsigned int usersize, void (*ctor)(void *))
{
	if (WARN_ON(!kmem_buckets_cache))
		return nullptr;
	auto *b = static_cast<kmem_buckets_row *>(kmem_cache_zalloc(kmem_buckets_cache, GFP_KERNEL));
	if (WARN_ON(!b))
		return nullptr;
	flags |= SLAB_NO_MERGE;

	for (unsigned int idx = 0; idx <= KMALLOC_SHIFT_HIGH; idx++) {
		kmem_cache *normal = kmalloc_caches[KMALLOC_NORMAL][idx];
		if (!normal)
			continue;
		unsigned int size = normal->object_size;
		const char *short_size = strchr(normal->name, '-');
		if (WARN_ON(!short_size))
			goto fail;
		char *cache_name = kasprintf(GFP_KERNEL, "%s-%s", name, short_size + 1);
		if (WARN_ON(!cache_name))
			goto fail;
		kmem_cache_args args = {};
		if (useroffset < size) {
			args.useroffset = useroffset;
			args.usersize = min(size - useroffset, usersize);
		}
		args.ctor = ctor;
		(*b)[idx] = __kmem_cache_create_args(cache_name, size, &args, flags);
		kfree(cache_name);	// the cache keeps its own copy
		if (WARN_ON(!(*b)[idx]))
			goto fail;
	}
	return reinterpret_cast<kmem_buckets *>(b);

fail:
	for (unsigned int idx = 0; idx <= KMALLOC_SHIFT_HIGH; idx++)
		kmem_cache_destroy((*b)[idx]);
	kmem_cache_free(kmem_buckets_cache, b);
	return nullptr;
}

kmem_cache *bpf_get_kmem_cache(unsigned long addr)
{
	slab *slab = virt_to_slab(reinterpret_cast<void *>(addr));
	return slab ? slab->slab_cache : nullptr;
}
