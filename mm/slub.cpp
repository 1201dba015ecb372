// Object caches on slabs: the layout and order of a cache, its per-node and
// per-CPU state, the allocation and freeing paths, flushing, shrinking and the
// boot of the allocator itself.
#include "slab.h"

#include <arch/irqflags.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/kstrtox.h>
#include <vorna/memblock.h>
#include <vorna/prandom.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internal.h"

// Order settings and the flush work queue.
unsigned int slub_min_order;
unsigned int slub_max_order = PAGE_ALLOC_COSTLY_ORDER;
unsigned int slub_min_objects;
workqueue *flushwq;

namespace {

// The two boot caches live in static records until they can hold their own.
struct kmem_cache boot_cache_cache;
struct kmem_cache boot_node_cache;

constexpr unsigned int MAX_OBJS_PER_PAGE = 32767;
constexpr unsigned int DEACTIVATE_TO_HEAD = 0;
constexpr unsigned int DEACTIVATE_TO_TAIL = 1;

// ---- Per-CPU state ----

// The per-CPU lock is taken with interrupts disabled, so only an interrupt
// handler on this CPU could find it held.
kmem_cache_cpu *cpu_slab_lock(struct kmem_cache *s, unsigned long *flags)
{
	local_irq_save(*flags);
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	c->lock = 1;
	return c;
}

void cpu_slab_unlock(kmem_cache_cpu *c, unsigned long flags)
{
	c->lock = 0;
	local_irq_restore(flags);
}

// Transaction ids only grow; a reader that saw an older one knows the pair changed.
unsigned long next_tid(unsigned long tid) { return tid + 1; }

bool kmem_cache_has_cpu_partial(struct kmem_cache *s) { return s->cpu_partial_slabs != 0; }

bool gfp_may_reclaim(gfp_t flags) { return flags & __GFP_RECLAIM; }

// A reserve slab serves only callers that may use the reserves.
bool pfmemalloc_match(slab *slab, gfp_t flags)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return gfp_pfmemalloc_allowed(flags);
	return true;
}

// ---- Slab free lists and counters ----

// Replaces the slab's free list and counters together if neither changed.
bool slab_update_freelist(struct kmem_cache *s, slab *slab, void *freelist_old, unsigned long counters_old,
			  void *freelist_new, unsigned long counters_new)
{
	unsigned long flags;
	bool ok = false;

	local_irq_save(flags);
	slab_lock(slab);
	if (slab->freelist == freelist_old && slab->counters == counters_old) {
		slab->freelist = freelist_new;
		slab->counters = counters_new;
		ok = true;
	}
	slab_unlock(slab);
	local_irq_restore(flags);
	return ok;
}

// Takes the slab's whole free list for the CPU: every object counts as in use,
// and the slab stays frozen only when the list was not empty.
void *get_freelist(struct kmem_cache *s, slab *slab)
{
	void *freelist;
	unsigned long counters;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
	} while (!slab_update_freelist(s, slab, freelist, counters, nullptr,
				       slab_counters(slab_objects(counters), slab_objects(counters), freelist)));
	return freelist;
}

// Makes an unfrozen slab the CPU's: takes its free list and freezes it.
void *freeze_slab(struct kmem_cache *s, slab *slab)
{
	void *freelist;
	unsigned long counters;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
	} while (!slab_update_freelist(s, slab, freelist, counters, nullptr,
				       slab_counters(slab_objects(counters), slab_objects(counters), true)));
	return freelist;
}

[[noreturn]] void double_free(struct kmem_cache *s, void *object)
{
	pr_crit("%s: double free of object %px\n", s->name, object);
	BUG();
}

// ---- Node lists ----

void add_partial(kmem_cache_node *n, slab *slab, unsigned int tail)
{
	n->nr_partial++;
	if (tail == DEACTIVATE_TO_TAIL)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
	__atomic_fetch_or(&slab->flags, 1ul << SL_partial, __ATOMIC_RELAXED);
}

void remove_partial(kmem_cache_node *n, slab *slab)
{
	list_del(&slab->slab_list);
	__atomic_fetch_and(&slab->flags, ~(1ul << SL_partial), __ATOMIC_RELAXED);
	n->nr_partial--;
}

void inc_slabs_node(struct kmem_cache *s, int node) { atomic_long_inc(&get_node(s, node)->nr_slabs); }
void dec_slabs_node(struct kmem_cache *s, int node) { atomic_long_dec(&get_node(s, node)->nr_slabs); }

void init_kmem_cache_node(kmem_cache_node *n)
{
	n->nr_partial = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	n->barn = nullptr;
	atomic_long_set(&n->nr_slabs, 0);
}

// ---- New slabs ----

void account_slab(slab *slab, unsigned int order, struct kmem_cache *s, long sign)
{
	mod_node_page_state(NODE_DATA(slab_nid(slab)),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    sign * static_cast<long>(PAGE_SIZE << order));
}

slab *alloc_slab_page(gfp_t flags, int node, kmem_cache_order_objects oo, bool allow_spin)
{
	unsigned int order = oo_order(oo);
	int nid = node < 0 ? 0 : node;
	page *p = allow_spin ? __alloc_frozen_pages_noprof(flags, order, nid, nullptr)
			     : alloc_frozen_pages_nolock_noprof(flags, nid, order);

	if (!p)
		return nullptr;
	// The reserve mark shares the word that becomes the slab's list link.
	bool reserve = page_is_pfmemalloc(p);
	slab *slab = page_slab(p);
	slab->page_type = PGTY_slab << 24;
	slab->slab_list.next = nullptr;
	slab->slab_list.prev = nullptr;
	if (reserve)
		__atomic_fetch_or(&slab->flags, 1ul << SL_pfmemalloc, __ATOMIC_RELAXED);
	return slab;
}

// Position of the next object of a shuffled free list, skipping offsets beyond
// the slab (the sequence is built for the preferred order).
void *next_freelist_entry(struct kmem_cache *s, unsigned long *pos, void *start, unsigned long page_limit,
			  unsigned long freelist_count)
{
	unsigned int idx;

	do {
		idx = s->random_seq[*pos];
		*pos += 1;
		if (*pos >= freelist_count)
			*pos = 0;
	} while (unlikely(idx >= page_limit));
	return static_cast<char *>(start) + idx;
}

bool shuffle_freelist(struct kmem_cache *s, slab *slab)
{
	unsigned int objects = slab_objects(slab->counters);

	if (objects < 2 || !s->random_seq)
		return false;
	unsigned long freelist_count = oo_objects(s->oo);
	unsigned long pos = __get_random_u32_below(freelist_count);
	unsigned long page_limit = objects * s->size;
	void *start = slab_address(slab);
	void *cur = next_freelist_entry(s, &pos, start, page_limit, freelist_count);

	slab->freelist = cur;
	for (unsigned int i = 1; i < objects; i++) {
		void *next = next_freelist_entry(s, &pos, start, page_limit, freelist_count);
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	kmem_cache_order_objects oo = s->oo;
	bool allow_spin = flags & __GFP_RECLAIM;

	flags &= gfp_allowed_mask;
	flags = (flags & (GFP_RECLAIM_MASK | GFP_CONSTRAINT_MASK)) | s->allocflags;
	// The preferred order is tried without effort; the smallest order that
	// holds an object then gets the caller's full flags.
	gfp_t alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;

	slab *slab = alloc_slab_page(alloc_gfp, node, oo, allow_spin);
	if (unlikely(!slab)) {
		oo = s->min;
		slab = alloc_slab_page(flags, node, oo, allow_spin);
		if (unlikely(!slab))
			return nullptr;
	}
	unsigned int objects = oo_objects(oo);
	slab->counters = slab_counters(0, objects, false);
	slab->obj_exts = 0;
	slab->slab_cache = s;
	account_slab(slab, oo_order(oo), s, 1);

	void *start = slab_address(slab);
	if (s->ctor)
		for (unsigned int i = 0; i < objects; i++)
			s->ctor(static_cast<char *>(start) + i * s->size);
	if (!shuffle_freelist(s, slab)) {
		slab->freelist = start;
		void *p = start;
		for (unsigned int i = 0; i < objects - 1; i++) {
			void *next = static_cast<char *>(p) + s->size;
			set_freepointer(s, p, next);
			p = next;
		}
		set_freepointer(s, p, nullptr);
	}
	return slab;
}

// ---- Discarding ----

void rcu_free_slab(rcu_head *h)
{
	slab *slab = container_of(h, &::slab::rcu_head);
	__free_slab(slab->slab_cache, slab);
}

void discard_slab(struct kmem_cache *s, slab *slab)
{
	dec_slabs_node(s, slab_nid(slab));
	if (unlikely(s->flags & SLAB_DESTROY_BY_RCU))
		call_rcu(&slab->rcu_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

// ---- Per-CPU flushing ----

// Takes CPU cpu's current slab and partial list away and gives them back to the node.
void flush_slab_of(struct kmem_cache *s, unsigned int cpu)
{
	kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	unsigned long flags;

	local_irq_save(flags);
	c->lock = 1;
	slab *slab = c->slab;
	void *freelist = c->freelist;
	::slab *partial = c->partial;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->partial = nullptr;
	c->tid = next_tid(c->tid);
	c->lock = 0;
	local_irq_restore(flags);
	if (slab)
		deactivate_slab(s, slab, freelist);
	if (partial)
		__put_partials(s, partial);
}

bool has_cpu_slab(unsigned int cpu, struct kmem_cache *s)
{
	kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	return c->slab || c->partial || (s->cpu_sheaves && pcs_has_objects(s, cpu));
}

slub_flush_work slub_flush[NR_CPUS];
DEFINE_MUTEX(flush_lock);

// ---- Node records ----

void free_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < SLAB_NR_NODES; node++) {
		kmem_cache_node *n = s->node[node];
		if (!n)
			continue;
		s->node[node] = nullptr;
		if (n->barn) {
			WARN_ON(n->barn->nr_full || n->barn->nr_empty);
			kfree(n->barn);
		}
		kmem_cache_free(node_cache, n);
	}
}

// The node record of the node cache itself comes from its own first slab.
void early_kmem_cache_node_alloc(int node)
{
	slab *slab = new_slab(node_cache, GFP_NOWAIT, node);

	if (!slab)
		panic("%s: Failed to allocate the first node slab\n", "early_kmem_cache_node_alloc");
	auto *n = static_cast<kmem_cache_node *>(slab->freelist);
	slab->freelist = get_freepointer(node_cache, n);
	slab->counters = slab_counters(1, slab_objects(slab->counters), false);
	node_cache->node[node] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(node_cache, node);
	add_partial(n, slab, DEACTIVATE_TO_HEAD);
}

int init_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < SLAB_NR_NODES; node++) {
		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(node);
			continue;
		}
		::barn *barn = nullptr;
		if (s->cpu_sheaves) {
			barn = static_cast<::barn *>(__kmalloc_node_noprof(sizeof(*barn), nullptr, GFP_KERNEL, node));
			if (!barn)
				return 0;
			barn_init(barn);
		}
		auto *n = static_cast<kmem_cache_node *>(kmem_cache_alloc_node_noprof(node_cache, GFP_KERNEL, node));
		if (!n) {
			kfree(barn);
			return 0;
		}
		init_kmem_cache_node(n);
		n->barn = barn;
		s->node[node] = n;
	}
	return 1;
}

int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	s->cpu_slab = static_cast<kmem_cache_cpu __percpu *>(
		__alloc_percpu(sizeof(kmem_cache_cpu), 2 * sizeof(void *)));
	if (!s->cpu_slab)
		return 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu_ptr(s->cpu_slab, cpu)->tid = cpu;
	return 1;
}

// ---- Layout and order ----

unsigned int order_of_bytes(unsigned long bytes) { return get_order(bytes); }

unsigned int calc_slab_order(unsigned int size, unsigned int min_order, unsigned int max_order,
			     unsigned int fract_leftover)
{
	for (unsigned int order = min_order; order <= max_order; order++) {
		unsigned int slab_size = PAGE_SIZE << order;
		if (slab_size % size <= slab_size / fract_leftover)
			return order;
	}
	return max_order + 1;
}

int calculate_order(unsigned int size)
{
	unsigned int min_objects = slub_min_objects;

	if (!min_objects) {
		unsigned int nr_cpus = num_present_cpus();
		if (nr_cpus <= 1)
			nr_cpus = nr_cpu_ids;
		min_objects = 4 * (32 - __builtin_clz(nr_cpus) + 1);
	}
	unsigned int max_objects = max(1u, static_cast<unsigned int>((PAGE_SIZE << slub_max_order) / size));
	min_objects = min(min_objects, max_objects);
	unsigned int min_order = max(slub_min_order, order_of_bytes(static_cast<unsigned long>(min_objects) * size));
	if ((PAGE_SIZE << min_order) / size > MAX_OBJS_PER_PAGE)
		return order_of_bytes(static_cast<unsigned long>(size) * MAX_OBJS_PER_PAGE) - 1;
	for (unsigned int fraction = 16; fraction > 1; fraction /= 2) {
		unsigned int order = calc_slab_order(size, min_order, slub_max_order, fraction);
		if (order <= slub_max_order)
			return order;
	}
	unsigned int order = order_of_bytes(size);
	if (order <= MAX_PAGE_ORDER)
		return order;
	return -EINVAL;
}

kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return { (order << 16) | static_cast<unsigned int>((PAGE_SIZE << order) / size) };
}

bool calculate_sizes(kmem_cache_args *args, struct kmem_cache *s)
{
	unsigned int flags = s->flags;
	unsigned int size = ALIGN(s->object_size, static_cast<unsigned int>(sizeof(void *)));

	s->inuse = size;
	if (((flags & SLAB_DESTROY_BY_RCU) && !args->use_freeptr_offset) || s->ctor) {
		// The object must stay intact while free: the pointer goes behind it.
		s->offset = size;
		size += sizeof(void *);
	} else if ((flags & SLAB_DESTROY_BY_RCU) && args->use_freeptr_offset) {
		s->offset = args->freeptr_offset;
	} else {
		// Away from both ends, where overruns land.
		s->offset = ALIGN_DOWN(s->object_size / 2, static_cast<unsigned int>(sizeof(void *)));
	}
	size = ALIGN(size, s->align);
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);

	int order = calculate_order(size);
	if (order < 0)
		return false;
	s->allocflags = __GFP_COMP;
	if (flags & SLAB_CACHE_DMA)
		s->allocflags |= __GFP_DMA;
	if (flags & SLAB_CACHE_DMA32)
		s->allocflags |= __GFP_DMA32;
	if (flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;
	s->oo = oo_make(order, size);
	s->min = oo_make(order_of_bytes(size), size);
	return oo_objects(s->oo) != 0;
}

void set_cpu_partial(struct kmem_cache *s)
{
	unsigned int nr_objects;

	if (s->size < 256)
		nr_objects = 120;
	else if (s->size < 1024)
		nr_objects = 52;
	else if (s->size < PAGE_SIZE)
		nr_objects = 24;
	else
		nr_objects = 6;
	s->cpu_partial = nr_objects;
	// Slabs on the CPU list are taken to be half full.
	s->cpu_partial_slabs = DIV_ROUND_UP(nr_objects * 2, oo_objects(s->oo));
}

// ---- Allocation ----

// This CPU's slab state, locked for the guard's scope. unlock() lets work that
// takes other locks run before the scope ends; relock() takes this CPU's state
// again (callers look at it afresh: another path may have changed it).
class [[nodiscard]] cpu_slab_guard {
public:
	[[nodiscard]] explicit cpu_slab_guard(struct kmem_cache *s) : s_(s), c_(cpu_slab_lock(s, &flags_)) {}
	~cpu_slab_guard()
	{
		if (c_)
			cpu_slab_unlock(c_, flags_);
	}
	cpu_slab_guard(const cpu_slab_guard &) = delete;
	cpu_slab_guard &operator=(const cpu_slab_guard &) = delete;

	kmem_cache_cpu *operator->() const { return c_; }
	void unlock()
	{
		cpu_slab_unlock(c_, flags_);
		c_ = nullptr;
	}
	void relock() { c_ = cpu_slab_lock(s_, &flags_); }

private:
	struct kmem_cache *s_;
	unsigned long flags_;
	kmem_cache_cpu *c_;
};

// Hands out the first object of the CPU slab's free list.
void *load_freelist(struct kmem_cache *s, cpu_slab_guard &c, void *freelist)
{
	c->freelist = get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	return freelist;
}

// The two helpers below return an object, or null with the CPU still (or again)
// locked: its slab is then null unless another path installed one while the
// helper had let the CPU go.

// An object from the CPU slab. A spent slab stops being the CPU slab; so does a
// reserve slab the caller has no right to, when the caller can wait for another.
void *cpu_slab_object(struct kmem_cache *s, cpu_slab_guard &c, gfp_t gfpflags)
{
	slab *slab = c->slab;
	void *freelist = c->freelist;

	if (unlikely(!pfmemalloc_match(slab, gfpflags) && gfp_may_reclaim(gfpflags))) {
		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		c.unlock();
		deactivate_slab(s, slab, freelist);
		c.relock();
		return nullptr;
	}
	if (!freelist)
		freelist = get_freelist(s, slab);
	if (!freelist) {
		c->slab = nullptr;
		c->tid = next_tid(c->tid);
		return nullptr;
	}
	return load_freelist(s, c, freelist);
}

// An object from the CPU's partial slabs, each becoming the CPU slab in turn.
// Reserve slabs the caller has no right to go back to the node.
void *cpu_partial_object(struct kmem_cache *s, cpu_slab_guard &c, gfp_t gfpflags)
{
	while (c->partial) {
		slab *slab = c->partial;
		c->partial = slab->next;
		if (unlikely(!pfmemalloc_match(slab, gfpflags) && gfp_may_reclaim(gfpflags))) {
			slab->next = nullptr;
			c.unlock();
			__put_partials(s, slab);
			c.relock();
			if (c->slab)
				return nullptr;
			continue;
		}
		void *freelist = freeze_slab(s, slab);
		c->slab = slab;
		if (freelist)
			return load_freelist(s, c, freelist);
		// Cannot happen for a slab with free objects; take the next one.
		c->slab = nullptr;
		deactivate_slab(s, slab, nullptr);
	}
	return nullptr;
}

// A slab from the node's partial list, and up to half the CPU's partial
// allowance more for the CPU's partial list. A caller that may not reclaim only
// tries the list lock.
slab *node_partial_slab(struct kmem_cache *s, gfp_t gfpflags)
{
	kmem_cache_node *n = get_node(s, 0);

	if (!n->nr_partial)
		return nullptr;
	spin_lock_irqsave_guard guard(&n->list_lock, gfp_may_reclaim(gfpflags) ? spin_wait : spin_try);
	if (!guard)
		return nullptr;
	slab *slab = nullptr;
	unsigned int moved = 0;
	for (::slab *t : list_entries<&::slab::slab_list>(&n->partial)) {
		if (!pfmemalloc_match(t, gfpflags))
			continue;
		remove_partial(n, t);
		if (!slab) {
			slab = t;
		} else {
			put_cpu_partial(s, t, false);
			if (++moved > s->cpu_partial_slabs / 2)
				break;
		}
		if (!kmem_cache_has_cpu_partial(s))
			break;
	}
	return slab;
}

// The slow path: the CPU slab, the CPU's partial slabs, the node's partial list,
// a new slab. The CPU's state is locked while its fields change and let go
// around work that takes other locks or may sleep.
void *slab_alloc_slow(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long caller)
{
	for (;;) {
		cpu_slab_guard c(s);
		if (c->slab) {
			if (void *object = cpu_slab_object(s, c, gfpflags))
				return object;
			if (c->slab)
				continue;
		}
		if (void *object = cpu_partial_object(s, c, gfpflags))
			return object;
		if (!c->slab)
			break;
	}

	// A caller that names a node and would take another first asks that node
	// without waiting, then (after the partial list again) as it asked.
	slab *slab;
	void *freelist;
	for (int round = 0;; round++) {
		slab = node_partial_slab(s, gfpflags);
		if (slab) {
			freelist = freeze_slab(s, slab);
			break;
		}
		bool this_node_first = round == 0 && node >= 0 && !(gfpflags & __GFP_THISNODE);
		slab = new_slab(s, this_node_first ? GFP_NOWAIT | __GFP_THISNODE : gfpflags, node);
		if (!slab) {
			if (this_node_first)
				continue;
			return nullptr;
		}
		freelist = slab->freelist;
		slab->freelist = nullptr;
		slab->counters = slab_counters(slab_objects(slab->counters), slab_objects(slab->counters), true);
		inc_slabs_node(s, slab_nid(slab));
		if (unlikely(!pfmemalloc_match(slab, gfpflags))) {
			// A reserve slab for a caller without the right to it: one object.
			deactivate_slab(s, slab, get_freepointer(s, freelist));
			return freelist;
		}
		break;
	}

	// Install it, giving back a slab that another path installed meanwhile.
	cpu_slab_guard c(s);
	while (c->slab) {
		::slab *old = c->slab;
		void *old_freelist = c->freelist;
		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		c.unlock();
		deactivate_slab(s, old, old_freelist);
		c.relock();
	}
	c->slab = slab;
	return load_freelist(s, c, freelist);
}

}	// namespace

void *maybe_wipe(struct kmem_cache *s, void *object, gfp_t flags)
{
	bool zero = flags & __GFP_ZERO;
	bool exempt = s->ctor || ((s->flags & SLAB_DESTROY_BY_RCU) && !zero);

	if (zero || (init_on_alloc && !exempt))
		memset(object, 0, s->object_size);
	else if (init_on_free && !exempt && s->offset < s->inuse)
		memset(static_cast<char *>(object) + s->offset, 0, sizeof(void *));
	return object;
}

// Clears a freed object when the zero-on-free setting asks for it.
void maybe_wipe_on_free(struct kmem_cache *s, void *object)
{
	if (!init_on_free || s->ctor || (s->flags & SLAB_DESTROY_BY_RCU))
		return;
	memset(object, 0, s->object_size);
	unsigned int rest = s->inuse + (s->offset >= s->inuse ? sizeof(void *) : 0);
	if (rest < s->size)
		memset(static_cast<char *>(object) + rest, 0, s->size - rest);
}

namespace {

// The cache an object really belongs to; warnings for strangers.
struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	page *head = virt_to_head_page_checked(x);

	if (!head || !PageSlab(head)) {
		WARN_ONCE(true, "%s: Object is not a Slab page!\n", "cache_from_obj");
		return nullptr;
	}
	struct kmem_cache *cachep = page_slab(head)->slab_cache;
	if (!cachep)
		return nullptr;
	if (cachep != s)
		WARN(true, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
		     cachep->name);
	return cachep;
}

// Frees a chain of cnt objects of one slab: on the CPU's current slab through
// the per-CPU list, else into the slab.
void do_slab_free(struct kmem_cache *s, slab *slab, void *head, void *tail, int cnt, unsigned long caller)
{
	unsigned long flags;

	local_irq_save(flags);
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	if (slab == c->slab) {
		if (unlikely(head == c->freelist))
			double_free(s, head);
		set_freepointer(s, tail, c->freelist);
		c->freelist = head;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	__slab_free(s, slab, head, tail, cnt, caller);
}

// Objects a caller freed without locks, freed properly from interrupt work.
struct deferred_objects {
	void *objects;		// chained through their free-pointer words
	irq_work work;
};
deferred_objects defer_free_objects[NR_CPUS];

void free_deferred_objects(irq_work *work)
{
	deferred_objects *df = container_of(work, &deferred_objects::work);
	void *x = __atomic_exchange_n(&df->objects, nullptr, __ATOMIC_ACQUIRE);

	while (x) {
		void *next = *static_cast<void **>(x);
		slab *slab = virt_to_slab(x);
		struct kmem_cache *s = slab->slab_cache;
		// The word was borrowed for the chain; the slab's own link goes there now.
		__slab_free(s, slab, x, x, 1, 0);
		x = next;
	}
}

void defer_free(void *object)
{
	deferred_objects *df = &defer_free_objects[raw_smp_processor_id()];
	void *old = __atomic_load_n(&df->objects, __ATOMIC_RELAXED);

	do {
		*static_cast<void **>(object) = old;
	} while (!__atomic_compare_exchange_n(&df->objects, &old, object, true, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	if (!old) {
		df->work.func = free_deferred_objects;
		irq_work_queue(&df->work);
	}
}

// ---- Bulk freeing ----

struct detached_freelist {
	::slab *slab;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

// Collects objects of the slab of the last remaining entry into one chain,
// scanning backwards; entries it takes become null. Returns how many entries
// remain to look at.
size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, detached_freelist *df)
{
	constexpr int lookahead = 3;
	void *object;

	do {
		object = p[--size];
	} while (!object && size);
	if (!object)
		return 0;
	page *head = virt_to_head_page_checked(object);
	if (!s) {
		if (head && !PageSlab(head)) {
			free_large_kmalloc(page_folio(head), object);
			df->slab = nullptr;
			return size;
		}
		if (!head || !page_slab(head)->slab_cache) {
			WARN_ONCE(true, "%s: Object is not a Slab page!\n", "cache_from_obj");
			df->slab = nullptr;
			return size;
		}
		df->slab = page_slab(head);
		df->s = df->slab->slab_cache;
	} else {
		df->s = cache_from_obj(s, object);
		if (!df->s) {
			df->slab = nullptr;
			return size;
		}
		df->slab = page_slab(head);
	}
	maybe_wipe_on_free(df->s, object);
	df->tail = object;
	df->freelist = object;
	df->cnt = 1;
	p[size] = nullptr;

	size_t first_skipped_index = 0;
	int lookahead_left = lookahead;
	while (size) {
		object = p[--size];
		if (!object)
			continue;
		if (df->slab == virt_to_slab(object)) {
			maybe_wipe_on_free(df->s, object);
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			p[size] = nullptr;
			lookahead_left = lookahead;
			continue;
		}
		// Three strangers in a row end the chain.
		if (!--lookahead_left)
			break;
		if (!first_skipped_index)
			first_skipped_index = size + 1;
	}
	return first_skipped_index;
}

}	// namespace

// ---- Slabs ----

slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & ~__GFP_ZERO, node);
}

void __free_slab(struct kmem_cache *s, slab *slab)
{
	unsigned int order = slab_order(slab);

	if (slab->obj_exts > 7)
		kfree(reinterpret_cast<void *>(slab->obj_exts & ~7ul));
	slab->obj_exts = 0;
	__atomic_fetch_and(&slab->flags, ~((1ul << SL_pfmemalloc) | (1ul << SL_partial) | (1ul << SL_locked)),
			   __ATOMIC_RELAXED);
	slab->slab_cache = nullptr;
	slab->freelist = nullptr;
	slab->slab_list.next = nullptr;
	slab->slab_list.prev = nullptr;
	slab->page_type = 0xffffffffu;
	account_slab(slab, order, s, -1);
	free_frozen_pages(slab_page(slab), order);
}

void deactivate_slab(struct kmem_cache *s, slab *slab, void *freelist)
{
	kmem_cache_node *n = get_node(s, slab_nid(slab));
	void *freelist_tail = nullptr;
	int free_delta = 0;
	void *old_freelist;
	unsigned long old_counters, new_counters;
	void *new_freelist;

	for (void *p = freelist; p; p = get_freepointer(s, p)) {
		freelist_tail = p;
		free_delta++;
	}
	do {
		old_freelist = slab->freelist;
		old_counters = slab->counters;
		new_counters = slab_counters(slab_inuse(old_counters) - free_delta, slab_objects(old_counters), false);
		if (freelist_tail) {
			set_freepointer(s, freelist_tail, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
	} while (!slab_update_freelist(s, slab, old_freelist, old_counters, new_freelist, new_counters));

	if (!slab_inuse(new_counters) && n->nr_partial >= s->min_partial) {
		discard_slab(s, slab);
	} else if (new_freelist) {
		unsigned long flags;
		spin_lock_irqsave(&n->list_lock, flags);
		// Objects freed from elsewhere while it was frozen: it goes to the tail.
		add_partial(n, slab, old_freelist ? DEACTIVATE_TO_TAIL : DEACTIVATE_TO_HEAD);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
}

void __put_partials(struct kmem_cache *s, slab *partial_slab)
{
	kmem_cache_node *n = get_node(s, 0);
	slab *slab_to_discard = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	while (partial_slab) {
		slab *slab = partial_slab;
		partial_slab = slab->next;
		if (unlikely(!slab_inuse(slab->counters) && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, DEACTIVATE_TO_TAIL);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	while (slab_to_discard) {
		slab *slab = slab_to_discard;
		slab_to_discard = slab->next;
		discard_slab(s, slab);
	}
}

void put_cpu_partial(struct kmem_cache *s, slab *slab, bool drain)
{
	unsigned long flags;
	::slab *slab_to_put = nullptr;
	unsigned long slabs = 0;
	kmem_cache_cpu *c = cpu_slab_lock(s, &flags);
	::slab *oldslab = c->partial;

	if (oldslab) {
		if (drain && oldslab->slabs >= s->cpu_partial_slabs) {
			// The list is full: it goes to the node and a new one starts.
			slab_to_put = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slab->slabs = slabs + 1;
	slab->next = oldslab;
	c->partial = slab;
	cpu_slab_unlock(c, flags);
	if (slab_to_put)
		__put_partials(s, slab_to_put);
}

void __slab_free(struct kmem_cache *s, slab *slab, void *head, void *tail, int cnt, unsigned long caller)
{
	void *prior;
	unsigned long counters, new_counters;
	bool was_frozen;
	kmem_cache_node *n = nullptr;
	unsigned long flags = 0;
	bool on_node_partial = false;

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = slab->freelist;
		counters = slab->counters;
		if (unlikely(head == prior))
			double_free(s, head);
		set_freepointer(s, tail, prior);
		was_frozen = slab_frozen(counters);
		unsigned int inuse = slab_inuse(counters) - cnt;
		new_counters = slab_counters(inuse, slab_objects(counters), was_frozen);
		if (!inuse && prior && !was_frozen) {
			n = get_node(s, slab_nid(slab));
			spin_lock_irqsave(&n->list_lock, flags);
			on_node_partial = slab_test_node_partial(slab);
		}
	} while (!slab_update_freelist(s, slab, prior, counters, head, new_counters));

	if (likely(!n)) {
		if (was_frozen)
			return;
		if (!prior) {
			// It was full: this CPU keeps it for its next allocations.
			if (kmem_cache_has_cpu_partial(s)) {
				put_cpu_partial(s, slab, true);
			} else {
				kmem_cache_node *node = get_node(s, slab_nid(slab));
				spin_lock_irqsave(&node->list_lock, flags);
				add_partial(node, slab, DEACTIVATE_TO_TAIL);
				spin_unlock_irqrestore(&node->list_lock, flags);
			}
		}
		return;
	}
	// Empty now. One that is on some CPU's partial list stays there.
	if (prior && !on_node_partial) {
		spin_unlock_irqrestore(&n->list_lock, flags);
		return;
	}
	if (n->nr_partial >= s->min_partial) {
		remove_partial(n, slab);
		spin_unlock_irqrestore(&n->list_lock, flags);
		discard_slab(s, slab);
		return;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
}

void *slab_alloc_node(struct kmem_cache *s, list_lru *lru, gfp_t gfpflags, int node, unsigned long caller,
		      size_t orig_size)
{
	unsigned long flags;
	void *object;

	if (s->cpu_sheaves) {
		object = alloc_from_pcs(s, gfpflags);
		if (object)
			return maybe_wipe(s, object, gfpflags);
	}
	local_irq_save(flags);
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	object = c->freelist;
	if (likely(object && c->slab)) {
		c->freelist = get_freepointer(s, object);
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
	} else {
		bool busy = c->lock && !(gfpflags & __GFP_RECLAIM);
		local_irq_restore(flags);
		// Only a lock-free caller could find the lock held; it gets nothing.
		if (unlikely(busy))
			return nullptr;
		object = slab_alloc_slow(s, gfpflags, node, caller);
		if (!object)
			return nullptr;
	}
	return maybe_wipe(s, object, gfpflags);
}

void slab_free(struct kmem_cache *s, slab *slab, void *object, unsigned long caller)
{
	maybe_wipe_on_free(s, object);
	if (s->cpu_sheaves && free_to_pcs(s, object))
		return;
	do_slab_free(s, slab, object, object, 1, caller);
}

void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags)
{
	return slab_alloc_node(s, nullptr, flags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, list_lru *lru, gfp_t flags)
{
	return slab_alloc_node(s, lru, flags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_node_noprof(struct kmem_cache *s, gfp_t flags, int node)
{
	return slab_alloc_node(s, nullptr, flags, node, _RET_IP_, s->object_size);
}

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	if (unlikely(!x))
		return;
	s = cache_from_obj(s, x);
	if (!s)
		return;
	slab_free(s, virt_to_slab(x), x, _RET_IP_);
}

void kfree_nolock(const void *object)
{
	if (ZERO_OR_NULL_PTR(object))
		return;
	void *x = const_cast<void *>(object);
	slab *slab = virt_to_slab(x);
	if (!slab) {
		WARN_ONCE(true, "large_kmalloc is not supported by kfree_nolock()");
		return;
	}
	struct kmem_cache *s = slab->slab_cache;
	unsigned long flags;

	local_irq_save(flags);
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	if (slab == c->slab && !c->lock) {
		if (unlikely(x == c->freelist))
			double_free(s, x);
		set_freepointer(s, x, c->freelist);
		c->freelist = x;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	defer_free(x);
}

void defer_free_barrier()
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (__atomic_load_n(&defer_free_objects[cpu].objects, __ATOMIC_ACQUIRE))
			free_deferred_objects(&defer_free_objects[cpu].work);
}

bool kmem_cache_charge(void *object, gfp_t gfp) { return true; }

bool kmem_dump_obj(void *object)
{
	unsigned long addr = reinterpret_cast<unsigned long>(object);

	if (addr < PAGE_SIZE)
		return false;
	slab *slab = virt_to_slab(object);
	if (!slab)
		return false;
	struct kmem_cache *s = slab->slab_cache;
	unsigned long base = reinterpret_cast<unsigned long>(slab_address(slab));
	unsigned long objp = base + reciprocal_divide(static_cast<u32>(addr - base), s->reciprocal_size) * s->size;

	if (s->name)
		pr_cont(" slab%s %s", "", s->name);
	else
		pr_cont(" slab%s", "");
	pr_cont(" start %px", reinterpret_cast<void *>(objp));
	pr_cont(" pointer offset %lu", addr - objp);
	if (s->object_size)
		pr_cont(" size %u", s->object_size);
	pr_cont("\n");
	return true;
}

int alloc_slab_obj_exts(slab *slab, struct kmem_cache *s, gfp_t gfp, bool new_slab)
{
	unsigned int objects = slab_objects(slab->counters);

	gfp &= ~(__GFP_DMA | __GFP_RECLAIMABLE | __GFP_NOFAIL | __GFP_ACCOUNT);
	if ((s->flags & (SLAB_KMALLOC | SLAB_CACHE_DMA | SLAB_ACCOUNT | SLAB_RECLAIM_ACCOUNT | SLAB_NO_OBJ_EXT)) ==
	    SLAB_KMALLOC)
		gfp |= __GFP_NO_OBJ_EXT;
	void *vec = __kmalloc_node_noprof(objects * 8, nullptr, gfp | __GFP_ZERO, slab_nid(slab));
	if (!vec)
		return slab->obj_exts > 7 ? 0 : -ENOMEM;
	unsigned long val = reinterpret_cast<unsigned long>(vec) | 1;
	if (new_slab) {
		slab->obj_exts = val;
		return 0;
	}
	unsigned long old = 0;
	if (!__atomic_compare_exchange_n(&slab->obj_exts, &old, val, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
		kfree(vec);
	return 0;
}

// ---- Bulk operations ----

int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	unsigned long irqflags;
	kmem_cache_cpu *c = cpu_slab_lock(s, &irqflags);
	size_t i;

	for (i = 0; i < size; i++) {
		void *object = c->freelist;
		if (unlikely(!object || !c->slab)) {
			c->tid = next_tid(c->tid);
			cpu_slab_unlock(c, irqflags);
			p[i] = slab_alloc_slow(s, flags, NUMA_NO_NODE, _RET_IP_);
			if (unlikely(!p[i]))
				goto error;
			c = cpu_slab_lock(s, &irqflags);
			continue;
		}
		c->freelist = get_freepointer(s, object);
		p[i] = object;
	}
	c->tid = next_tid(c->tid);
	cpu_slab_unlock(c, irqflags);
	return static_cast<int>(i);
error:
	__kmem_cache_free_bulk(s, i, p);
	return 0;
}

void __kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	while (size) {
		detached_freelist df;
		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		do_slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt, _RET_IP_);
	}
}

int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	if (!size)
		return 0;
	size_t from_sheaves = s->cpu_sheaves ? alloc_from_pcs_bulk(s, size, p) : 0;
	if (from_sheaves < size &&
	    !__kmem_cache_alloc_bulk(s, flags, size - from_sheaves, p + from_sheaves)) {
		if (from_sheaves)
			kmem_cache_free_bulk(s, from_sheaves, p);
		return 0;
	}
	for (size_t j = 0; j < size; j++)
		maybe_wipe(s, p[j], flags);
	return static_cast<int>(size);
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (!size)
		return;
	if (s && s->cpu_sheaves) {
		size_t taken = free_to_pcs_bulk(s, size, p);
		p += taken;
		size -= taken;
		if (!size)
			return;
	}
	__kmem_cache_free_bulk(s, size, p);
}

// ---- Flushing, CPU removal, shrinking, shutdown ----

void __flush_cpu_slab(struct kmem_cache *s, unsigned int cpu)
{
	flush_slab_of(s, cpu);
}

void flush_cpu_slab(work_item *w)
{
	slub_flush_work *sfw = container_of(w, &slub_flush_work::work);
	// The work runs on the CPU it flushes; the record names it all the same.
	if (sfw->s->cpu_sheaves)
		pcs_flush_all(sfw->s, sfw->cpu);
	__flush_cpu_slab(sfw->s, sfw->cpu);
}

// Runs fn for the cache on every online CPU, from that CPU, and waits for all
// of them; with only_busy, CPUs holding no slab of the cache are skipped.
static void flush_on_each_cpu(struct kmem_cache *s, void (*fn)(work_item *), bool only_busy)
{
	unsigned int cpu;

	mutex_lock(&flush_lock);
	for_each_online_cpu(cpu) {
		slub_flush_work *sfw = &slub_flush[cpu];
		if (only_busy && !has_cpu_slab(cpu, s)) {
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, fn);
		sfw->skip = false;
		sfw->s = s;
		sfw->cpu = cpu;
		if (flushwq)
			queue_work_on(cpu, flushwq, &sfw->work);
		else
			fn(&sfw->work);	// start-up: no other CPU runs yet
	}
	if (flushwq)
		for_each_online_cpu(cpu)
			if (!slub_flush[cpu].skip)
				flush_work(&slub_flush[cpu].work);
	mutex_unlock(&flush_lock);
}

void flush_all_cpus_locked(struct kmem_cache *s) { flush_on_each_cpu(s, flush_cpu_slab, true); }

void flush_all(struct kmem_cache *s) { flush_all_cpus_locked(s); }

// Hands every online CPU's grace-period sheaf to RCU, from that CPU.
void flush_rcu_sheaves_on_cache(struct kmem_cache *s) { flush_on_each_cpu(s, flush_rcu_sheaf, false); }

int divo_cpu_dead(unsigned int cpu)
{
	mutex_lock(&slab_mutex);
	for (struct kmem_cache *s : list_entries<&kmem_cache::list>(&slab_caches)) {
		__flush_cpu_slab(s, cpu);
		if (s->cpu_sheaves)
			__pcs_flush_all_cpu(s, cpu);
	}
	mutex_unlock(&slab_mutex);
	return 0;
}

int __kmem_cache_shrink(struct kmem_cache *s)
{
	constexpr int SHRINK_PROMOTE_MAX = 32;
	list_head discard;
	list_head promote[SHRINK_PROMOTE_MAX];
	unsigned long flags;

	flush_all(s);
	if (s->cpu_sheaves) {
		for (int node = 0; node < SLAB_NR_NODES; node++)
			barn_shrink(s, get_node(s, node)->barn);
		// The barn's objects may have made full slabs partial on this CPU's
		// list; those go to the node too before it is sorted.
		flush_all(s);
	}
	for (int node = 0; node < SLAB_NR_NODES; node++) {
		kmem_cache_node *n = get_node(s, node);
		INIT_LIST_HEAD(&discard);
		for (auto &l : promote)
			INIT_LIST_HEAD(&l);
		spin_lock_irqsave(&n->list_lock, flags);
		for (slab *slab : list_entries<&::slab::slab_list>(&n->partial)) {
			unsigned int objects = slab_objects(slab->counters);
			int free = objects - slab_inuse(slab->counters);
			BUG_ON(free <= 0);
			if (free == static_cast<int>(objects)) {
				list_move(&slab->slab_list, &discard);
				__atomic_fetch_and(&slab->flags, ~(1ul << SL_partial), __ATOMIC_RELAXED);
				n->nr_partial--;
				dec_slabs_node(s, node);
			} else if (free <= SHRINK_PROMOTE_MAX) {
				list_move(&slab->slab_list, promote + free - 1);
			}
		}
		// Fullest first: the partial list then runs from 1 free object up.
		for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
			list_splice(promote + i, &n->partial);
		spin_unlock_irqrestore(&n->list_lock, flags);
		for (slab *slab : list_entries<&::slab::slab_list>(&discard)) {
			if (unlikely(s->flags & SLAB_DESTROY_BY_RCU))
				call_rcu(&slab->rcu_head, rcu_free_slab);
			else
				__free_slab(s, slab);
		}
	}
	return 0;
}

unsigned long kmem_cache_objects_in_use(kmem_cache *s)
{
	// What the CPUs hold goes back to the node first, so that the slabs' own
	// counts are all there is to add.
	__kmem_cache_shrink(s);

	unsigned long in_use = 0;
	for (int node = 0; node < SLAB_NR_NODES; node++) {
		kmem_cache_node *n = get_node(s, node);
		unsigned long flags;
		long listed = 0;

		spin_lock_irqsave(&n->list_lock, flags);
		for (slab *slab : list_entries<&::slab::slab_list>(&n->partial)) {
			in_use += slab_inuse(slab->counters);
			listed++;
		}
		// Full slabs sit on no list.
		in_use += (atomic_long_read(&n->nr_slabs) - listed) * oo_objects(s->oo);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
	return in_use;
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	list_head discard;
	unsigned long flags;
	int busy = 0;

	flush_all_cpus_locked(s);
	if (s->cpu_sheaves) {
		// Grace-period sheaves handed over by the flush must be back first.
		rcu_barrier();
		for (int node = 0; node < SLAB_NR_NODES; node++)
			barn_shrink(s, get_node(s, node)->barn);
		flush_all_cpus_locked(s);
	}
	for (int node = 0; node < SLAB_NR_NODES; node++) {
		kmem_cache_node *n = get_node(s, node);
		INIT_LIST_HEAD(&discard);
		spin_lock_irqsave(&n->list_lock, flags);
		for (slab *slab : list_entries<&::slab::slab_list>(&n->partial)) {
			if (!slab_inuse(slab->counters)) {
				remove_partial(n, slab);
				list_add(&slab->slab_list, &discard);
			}
		}
		spin_unlock_irqrestore(&n->list_lock, flags);
		for (slab *slab : list_entries<&::slab::slab_list>(&discard))
			discard_slab(s, slab);
		// Slabs still counted are in use, on a list or full on none.
		if (n->nr_partial || atomic_long_read(&n->nr_slabs))
			busy = 1;
	}
	return busy;
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	if (s->cpu_sheaves) {
		free_percpu_sheaves(s);
		free_percpu(s->cpu_sheaves);
		s->cpu_sheaves = nullptr;
	}
	if (s->cpu_slab)
		free_percpu(s->cpu_slab);
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

// ---- Creation ----

unsigned int kmem_cache_flags(unsigned int flags, const char *name) { return flags; }

int do_kmem_cache_create(struct kmem_cache *s, const char *name, unsigned int size, kmem_cache_args *args,
			 unsigned int flags)
{
	int err = -EINVAL;

	s->name = name;
	s->size = s->object_size = size;
	s->flags = kmem_cache_flags(flags, name);
	s->random = get_random_u32();
	s->align = args->align;
	s->ctor = args->ctor;
	s->useroffset = args->useroffset;
	s->usersize = args->usersize;

	if (!calculate_sizes(args, s))
		goto out;
	s->min_partial = clamp(static_cast<unsigned long>(31 - __builtin_clz(s->size)) / 2, 5ul, 10ul);
	set_cpu_partial(s);
	if (args->sheaf_capacity) {
		s->cpu_sheaves = static_cast<cpu_sheaves __percpu *>(
			__alloc_percpu(sizeof(cpu_sheaves), alignof(cpu_sheaves)));
		if (!s->cpu_sheaves) {
			err = -ENOMEM;
			goto out;
		}
		s->sheaf_capacity = args->sheaf_capacity;
	}
	if (slab_state >= UP && init_cache_random_seq(s))
		goto out;
	if (!init_kmem_cache_nodes(s))
		goto out;
	if (!alloc_kmem_cache_cpus(s))
		goto out;
	if (s->cpu_sheaves && init_percpu_sheaves(s)) {
		err = -ENOMEM;
		goto out;
	}
	err = 0;
	// The sysfs view registers caches once it exists.
out:
	if (err)
		__kmem_cache_release(s);
	return err;
}

// ---- Boot ----

namespace {

// Moves a static boot record into an object of the cache of caches.
struct kmem_cache *bootstrap(struct kmem_cache *static_cache)
{
	auto *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(cache_cache, GFP_NOWAIT));

	memcpy(static_cast<void *>(s), static_cast<void *>(static_cache), cache_cache->object_size);
	__flush_cpu_slab(s, smp_processor_id());
	for (int node = 0; node < SLAB_NR_NODES; node++) {
		kmem_cache_node *n = get_node(s, node);
		for (slab *p : list_entries<&::slab::slab_list>(&n->partial))
			p->slab_cache = s;
	}
	list_add(&s->list, &slab_caches);
	return s;
}

}	// namespace

void kmem_cache_init()
{
	hash_pointers_finalize(false);
	node_cache = &boot_node_cache;
	cache_cache = &boot_cache_cache;

	create_boot_cache(node_cache, "kmem_cache_node", sizeof(kmem_cache_node),
			  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);
	slab_state = PARTIAL;
	create_boot_cache(cache_cache, "kmem_cache",
			  offsetof(struct kmem_cache, node) + SLAB_NR_NODES * sizeof(kmem_cache_node *),
			  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);

	cache_cache = bootstrap(&boot_cache_cache);
	node_cache = bootstrap(&boot_node_cache);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches();

	mutex_lock(&slab_mutex);
	for (struct kmem_cache *s : list_entries<&kmem_cache::list>(&slab_caches))
		if (init_cache_random_seq(s))
			panic("%s: Failed to build the random order of %s\n", "kmem_cache_init", s->name);
	mutex_unlock(&slab_mutex);

	// A fixed state set up once, with no step to run now: it cannot fail.
	(void)cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "divo:dead", nullptr, divo_cpu_dead);
	pr_info("DIVO: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", 64, slub_min_order,
		slub_max_order, slub_min_objects, nr_cpu_ids, 1u);
}

DEFINE_PER_CPU(prandom_state, slab_rnd_state);

void kmem_cache_init_late()
{
	static bool seeded;

	flushwq = alloc_workqueue("divo_flushwq", WQ_MEM_RECLAIM, 0);
	WARN_ON(!flushwq);
	if (!seeded) {
		prandom_seed_full_state(&slab_rnd_state);
		seeded = true;
	}
}

// ---- Order options ----

namespace {

int setup_slub_min_order(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v)) {
		slub_min_order = v;
		if (slub_max_order < slub_min_order)
			slub_max_order = slub_min_order;
	}
	return 1;
}

int setup_slub_max_order(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v)) {
		slub_max_order = min(v, MAX_PAGE_ORDER);
		if (slub_min_order > slub_max_order)
			slub_min_order = slub_max_order;
	}
	return 1;
}

int setup_slub_min_objects(char *str)
{
	unsigned int v;
	if (!kstrtouint(str, 0, &v))
		slub_min_objects = v;
	return 1;
}

int setup_divo_min_order(char *str) { return setup_slub_min_order(str); }
int setup_divo_max_order(char *str) { return setup_slub_max_order(str); }
int setup_divo_min_objects(char *str) { return setup_slub_min_objects(str); }

}	// namespace

__setup("slab_min_order=", setup_slub_min_order);
__setup("divo_min_order=", setup_divo_min_order);
__setup("slab_max_order=", setup_slub_max_order);
__setup("divo_max_order=", setup_divo_max_order);
__setup("slab_min_objects=", setup_slub_min_objects);
__setup("divo_min_objects=", setup_divo_min_objects);
