// Per-CPU sheaves of object pointers in front of the slab paths, the per-node
// barns of spare full and empty sheaves, caller-owned prefilled sheaves, and
// the sheaves that collect objects freed after a grace period.
#include "slab.h"

#include <arch/irqflags.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/string.h>

#ifndef VORNA_HOSTED
static_assert(sizeof(sheaf) == 20, "a sheaf takes 20 bytes before its pointers");
#endif

namespace {

// The one-byte per-CPU lock: only ever try-locked, held with interrupts
// disabled, so that a taken lock sends the caller to the slab path instead of
// waiting. Flush work names its CPU, which is this one once work items run on
// the CPU they are queued for.
cpu_sheaves *pcs_trylock_cpu(kmem_cache *s, unsigned int cpu, unsigned long *irqflags)
{
	local_irq_save(*irqflags);
	cpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);
	if (unlikely(__atomic_exchange_n(&pcs->lock, 1, __ATOMIC_ACQUIRE))) {
		local_irq_restore(*irqflags);
		return nullptr;
	}
	return pcs;
}

cpu_sheaves *pcs_trylock(kmem_cache *s, unsigned long *irqflags)
{
	local_irq_save(*irqflags);
	cpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	if (unlikely(__atomic_exchange_n(&pcs->lock, 1, __ATOMIC_ACQUIRE))) {
		local_irq_restore(*irqflags);
		return nullptr;
	}
	return pcs;
}

void pcs_unlock(cpu_sheaves *pcs, unsigned long irqflags)
{
	__atomic_store_n(&pcs->lock, 0, __ATOMIC_RELEASE);
	local_irq_restore(irqflags);
}

// The barn of the node this CPU allocates from; there is one node.
barn *get_barn(kmem_cache *s) { return get_node(s, 0)->barn; }

void swap_main_spare(cpu_sheaves *pcs)
{
	sheaf *t = pcs->main;
	pcs->main = pcs->spare;
	pcs->spare = t;
}

sheaf *sheaf_from_list(list_head *head) { return container_of(head->next, &sheaf::barn_list); }

// Fills the sheaf up to capacity from the slabs, all or nothing.
int refill_sheaf(kmem_cache *s, sheaf *sheaf, gfp_t gfp, unsigned int capacity)
{
	unsigned int to_fill = capacity - sheaf->size;

	if (!to_fill)
		return 0;
	if (!__kmem_cache_alloc_bulk(s, gfp & ~__GFP_ZERO, to_fill, &sheaf->objects[sheaf->size]))
		return -ENOMEM;
	sheaf->size = capacity;
	return 0;
}

// Gives every object of a sheaf that is not in use back to its slab.
void sheaf_flush_unused(kmem_cache *s, sheaf *sheaf)
{
	if (!sheaf->size)
		return;
	__kmem_cache_free_bulk(s, sheaf->size, sheaf->objects);
	sheaf->size = 0;
}

unsigned int sheaf_flush_main_batch(kmem_cache *s, unsigned int cpu);

// Empties a CPU's main sheaf into the slabs, one batch at a time.
void sheaf_flush_main(kmem_cache *s, unsigned int cpu)
{
	while (sheaf_flush_main_batch(s, cpu))
		;
}

sheaf *alloc_sheaf_of(kmem_cache *s, gfp_t gfp, unsigned int capacity)
{
	auto *sh = static_cast<sheaf *>(__kmalloc_noprof(sizeof(sheaf) + capacity * sizeof(void *), gfp | __GFP_ZERO));

	if (sh)
		sh->cache = s;
	return sh;
}

}	// namespace

// ---- Sheaves and barns ----

sheaf *alloc_empty_sheaf(kmem_cache *s, gfp_t gfp) { return alloc_sheaf_of(s, gfp, s->sheaf_capacity); }

void free_empty_sheaf(kmem_cache *s, sheaf *sheaf)
{
	WARN_ON_ONCE(sheaf->size);
	kfree(sheaf);
}

void barn_init(barn *barn)
{
	spin_lock_init(&barn->lock);
	INIT_LIST_HEAD(&barn->sheaves_full);
	INIT_LIST_HEAD(&barn->sheaves_empty);
	barn->nr_full = 0;
	barn->nr_empty = 0;
}

namespace {

// Takes the first sheaf of one of the barn's lists, or none when it is empty.
sheaf *barn_take_sheaf(barn *barn, list_head *list, unsigned int *nr)
{
	sheaf *taken = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	if (*nr) {
		taken = sheaf_from_list(list);
		list_del(&taken->barn_list);
		(*nr)--;
	}
	spin_unlock_irqrestore(&barn->lock, flags);
	return taken;
}

sheaf *barn_get_full_sheaf(barn *barn)
{
	return barn_take_sheaf(barn, &barn->sheaves_full, &barn->nr_full);
}

}	// namespace

sheaf *barn_get_empty_sheaf(barn *barn)
{
	return barn_take_sheaf(barn, &barn->sheaves_empty, &barn->nr_empty);
}

// The two puts do not check the limits; the callers that must, do.
void barn_put_empty_sheaf(barn *barn, sheaf *sheaf)
{
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	list_add(&sheaf->barn_list, &barn->sheaves_empty);
	barn->nr_empty++;
	spin_unlock_irqrestore(&barn->lock, flags);
}

void barn_put_full_sheaf(barn *barn, sheaf *sheaf)
{
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	list_add(&sheaf->barn_list, &barn->sheaves_full);
	barn->nr_full++;
	spin_unlock_irqrestore(&barn->lock, flags);
}

// Exchanges an empty sheaf for a full one; null when the barn has none.
sheaf *barn_replace_empty_sheaf(barn *barn, sheaf *empty)
{
	sheaf *full = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	if (barn->nr_full) {
		full = sheaf_from_list(&barn->sheaves_full);
		list_del(&full->barn_list);
		list_add(&empty->barn_list, &barn->sheaves_empty);
		barn->nr_full--;
		barn->nr_empty++;
	}
	spin_unlock_irqrestore(&barn->lock, flags);
	return full;
}

// Exchanges a full sheaf for an empty one: -E2BIG when the barn holds as many
// full sheaves as it may, -ENOMEM when it has no empty one.
sheaf *barn_replace_full_sheaf(barn *barn, sheaf *full)
{
	sheaf *empty;
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	if (barn->nr_full >= MAX_FULL_SHEAVES) {
		empty = static_cast<sheaf *>(ERR_PTR(-E2BIG));
	} else if (!barn->nr_empty) {
		empty = static_cast<sheaf *>(ERR_PTR(-ENOMEM));
	} else {
		empty = sheaf_from_list(&barn->sheaves_empty);
		list_del(&empty->barn_list);
		list_add(&full->barn_list, &barn->sheaves_full);
		barn->nr_empty--;
		barn->nr_full++;
	}
	spin_unlock_irqrestore(&barn->lock, flags);
	return empty;
}

void barn_shrink(kmem_cache *s, barn *barn)
{
	list_head full, empty;
	unsigned long flags;

	INIT_LIST_HEAD(&full);
	INIT_LIST_HEAD(&empty);
	spin_lock_irqsave(&barn->lock, flags);
	list_splice_init(&barn->sheaves_full, &full);
	list_splice_init(&barn->sheaves_empty, &empty);
	barn->nr_full = 0;
	barn->nr_empty = 0;
	spin_unlock_irqrestore(&barn->lock, flags);

	while (!list_empty(&full)) {
		sheaf *sh = sheaf_from_list(&full);
		list_del(&sh->barn_list);
		sheaf_flush_unused(s, sh);
		free_empty_sheaf(s, sh);
	}
	while (!list_empty(&empty)) {
		sheaf *sh = sheaf_from_list(&empty);
		list_del(&sh->barn_list);
		free_empty_sheaf(s, sh);
	}
}

// ---- Replacing the main sheaf ----

// Called with main empty. Returns the locked sheaves with objects in main, or
// null with the lock dropped.
cpu_sheaves *__pcs_replace_empty_main(kmem_cache *s, cpu_sheaves *pcs, gfp_t gfp, unsigned long *irqflags)
{
	if (pcs->spare && pcs->spare->size) {
		swap_main_spare(pcs);
		return pcs;
	}
	barn *barn = get_barn(s);
	if (!barn) {
		pcs_unlock(pcs, *irqflags);
		return nullptr;
	}
	sheaf *full = barn_replace_empty_sheaf(barn, pcs->main);
	if (full) {
		pcs->main = full;
		return pcs;
	}
	// Filling a sheaf is worth it only for callers that may wait for it.
	if (!gfpflags_allow_blocking(gfp)) {
		pcs_unlock(pcs, *irqflags);
		return nullptr;
	}
	sheaf *empty = pcs->spare;
	if (empty)
		pcs->spare = nullptr;
	else
		empty = barn_get_empty_sheaf(barn);
	pcs_unlock(pcs, *irqflags);

	if (!empty) {
		empty = alloc_empty_sheaf(s, gfp);
		if (!empty)
			return nullptr;
	}
	if (refill_sheaf(s, empty, gfp, s->sheaf_capacity)) {
		free_empty_sheaf(s, empty);
		return nullptr;
	}
	full = empty;

	// Another path may have changed the sheaves meanwhile; keep what is best.
	pcs = pcs_trylock(s, irqflags);
	if (!pcs) {
		barn_put_full_sheaf(barn, full);
		return nullptr;
	}
	if (!pcs->main->size) {
		barn_put_empty_sheaf(barn, pcs->main);
		pcs->main = full;
	} else if (!pcs->spare) {
		pcs->spare = full;
	} else if (!pcs->spare->size) {
		barn_put_empty_sheaf(barn, pcs->spare);
		pcs->spare = full;
	} else {
		barn_put_full_sheaf(barn, full);
	}
	return pcs;
}

namespace {

// Takes up to a batch of pointers off the top of a CPU's main sheaf and frees
// them to their slabs; returns how many main still holds.
unsigned int sheaf_flush_main_batch(kmem_cache *s, unsigned int cpu)
{
	void *objects[PCS_BATCH_MAX];
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock_cpu(s, cpu, &irqflags);

	if (!pcs)
		return 0;
	sheaf *main = pcs->main;
	unsigned int batch = min(main->size, PCS_BATCH_MAX);
	main->size -= batch;
	memcpy(objects, main->objects + main->size, batch * sizeof(void *));
	unsigned int remaining = main->size;
	pcs_unlock(pcs, irqflags);

	if (batch)
		__kmem_cache_free_bulk(s, batch, objects);
	return remaining;
}

}	// namespace

unsigned int __sheaf_flush_main_batch(kmem_cache *s) { return sheaf_flush_main_batch(s, smp_processor_id()); }

// Called with main full. Returns the locked sheaves with room in main, or
// null with the lock dropped.
cpu_sheaves *__pcs_replace_full_main(kmem_cache *s, cpu_sheaves *pcs, unsigned long *irqflags)
{
	const unsigned int capacity = s->sheaf_capacity;
	sheaf *empty;

restart:
	barn *barn = get_barn(s);
	if (!barn) {
		pcs_unlock(pcs, *irqflags);
		return nullptr;
	}
	if (!pcs->spare) {
		empty = barn_get_empty_sheaf(barn);
		if (empty) {
			pcs->spare = pcs->main;
			pcs->main = empty;
			return pcs;
		}
		goto alloc_empty;
	}
	if (pcs->spare->size < capacity) {
		swap_main_spare(pcs);
		return pcs;
	}
	empty = barn_replace_full_sheaf(barn, pcs->main);
	if (!IS_ERR(empty)) {
		pcs->main = empty;
		return pcs;
	}
	if (PTR_ERR(empty) == -E2BIG) {
		// The barn has enough full sheaves: the spare's objects go back to
		// their slabs and it serves as the empty sheaf.
		empty = pcs->spare;
		pcs->spare = nullptr;
		pcs_unlock(pcs, *irqflags);
		sheaf_flush_unused(s, empty);
		goto got_empty;
	}

alloc_empty:
	pcs_unlock(pcs, *irqflags);
	empty = alloc_empty_sheaf(s, GFP_NOWAIT);
	if (!empty) {
		// No sheaf to be had: main goes back to the slabs and keeps serving.
		sheaf_flush_main(s, smp_processor_id());
		pcs = pcs_trylock(s, irqflags);
		if (!pcs)
			return nullptr;
		if (pcs->main->size == capacity)
			goto restart;
		return pcs;
	}

got_empty:
	pcs = pcs_trylock(s, irqflags);
	if (!pcs) {
		barn_put_empty_sheaf(barn, empty);
		return nullptr;
	}
	if (!pcs->spare) {
		pcs->spare = pcs->main;
		pcs->main = empty;
	} else if (pcs->main->size < capacity) {
		barn_put_empty_sheaf(barn, empty);
	} else if (pcs->spare->size < capacity) {
		swap_main_spare(pcs);
		barn_put_empty_sheaf(barn, empty);
	} else {
		barn_put_full_sheaf(barn, pcs->main);
		pcs->main = empty;
	}
	return pcs;
}

// ---- The sheaf steps of the allocation and freeing paths ----

void *alloc_from_pcs(kmem_cache *s, gfp_t gfp)
{
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);

	if (!pcs)
		return nullptr;
	if (unlikely(!pcs->main->size)) {
		pcs = __pcs_replace_empty_main(s, pcs, gfp, &irqflags);
		if (!pcs)
			return nullptr;
	}
	sheaf *main = pcs->main;
	void *object = main->objects[--main->size];
	pcs_unlock(pcs, irqflags);
	return object;
}

bool free_to_pcs(kmem_cache *s, void *object)
{
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);

	if (!pcs)
		return false;
	if (unlikely(pcs->main->size == s->sheaf_capacity)) {
		pcs = __pcs_replace_full_main(s, pcs, &irqflags);
		if (!pcs)
			return false;
	}
	sheaf *main = pcs->main;
	main->objects[main->size++] = object;
	pcs_unlock(pcs, irqflags);
	return true;
}

// Takes as many of size objects as the CPU's sheaves and the barn's full
// sheaves hold; never fills a sheaf.
size_t alloc_from_pcs_bulk(kmem_cache *s, size_t size, void **p)
{
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);
	size_t allocated = 0;

	if (!pcs)
		return 0;
	while (allocated < size) {
		sheaf *main = pcs->main;
		if (!main->size) {
			if (pcs->spare && pcs->spare->size) {
				swap_main_spare(pcs);
				continue;
			}
			barn *barn = get_barn(s);
			sheaf *full = barn ? barn_replace_empty_sheaf(barn, main) : nullptr;
			if (!full)
				break;
			pcs->main = full;
			continue;
		}
		unsigned int batch = static_cast<unsigned int>(min<size_t>(size - allocated, main->size));
		main->size -= batch;
		memcpy(p + allocated, main->objects + main->size, batch * sizeof(void *));
		allocated += batch;
	}
	pcs_unlock(pcs, irqflags);
	return allocated;
}

// Stores objects from the start of the array into the CPU's sheaves while there
// is room without allocating; returns how many it took. It stops at an entry
// that is not an object of this cache, which the slab path then reports.
size_t free_to_pcs_bulk(kmem_cache *s, size_t size, void **p)
{
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);
	const unsigned int capacity = s->sheaf_capacity;
	size_t i = 0;

	if (!pcs)
		return 0;
	while (i < size) {
		sheaf *main = pcs->main;
		if (main->size == capacity) {
			barn *barn = get_barn(s);
			if (!pcs->spare) {
				sheaf *empty = barn ? barn_get_empty_sheaf(barn) : nullptr;
				if (!empty)
					break;
				pcs->spare = main;
				pcs->main = empty;
				continue;
			}
			if (pcs->spare->size < capacity) {
				swap_main_spare(pcs);
				continue;
			}
			sheaf *empty = barn ? barn_replace_full_sheaf(barn, main)
					    : static_cast<sheaf *>(ERR_PTR(-ENOMEM));
			if (IS_ERR(empty))
				break;
			pcs->main = empty;
			continue;
		}
		slab *slab = p[i] ? virt_to_slab(p[i]) : nullptr;
		if (!slab || slab->slab_cache != s)
			break;
		maybe_wipe_on_free(s, p[i]);
		main->objects[main->size++] = p[i];
		i++;
	}
	pcs_unlock(pcs, irqflags);
	return i;
}

// ---- Creation, flushing and release ----

int init_percpu_sheaves(kmem_cache *s)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		cpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);
		pcs->main = alloc_empty_sheaf(s, GFP_KERNEL);
		if (!pcs->main)
			return -ENOMEM;
	}
	return 0;
}

void free_percpu_sheaves(kmem_cache *s)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		cpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);
		// Sheaves that still hold objects or wait for a grace period are left
		// alone: freeing them could free what is still referenced.
		if (WARN_ON(pcs->spare || pcs->rcu_free))
			continue;
		if (!pcs->main)
			continue;
		if (WARN_ON(pcs->main->size))
			continue;
		free_empty_sheaf(s, pcs->main);
		pcs->main = nullptr;
	}
}

bool pcs_has_objects(kmem_cache *s, unsigned int cpu)
{
	cpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);
	return pcs->spare || pcs->rcu_free || (pcs->main && pcs->main->size);
}

// Flushes a CPU's sheaves: the spare and main go back to the slabs, the
// grace-period sheaf goes to RCU to be freed whole.
void pcs_flush_all(kmem_cache *s, unsigned int cpu)
{
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock_cpu(s, cpu, &irqflags);

	if (!pcs)
		return;
	sheaf *spare = pcs->spare;
	sheaf *rcu_free = pcs->rcu_free;
	pcs->spare = nullptr;
	pcs->rcu_free = nullptr;
	pcs_unlock(pcs, irqflags);

	if (spare) {
		sheaf_flush_unused(s, spare);
		free_empty_sheaf(s, spare);
	}
	if (rcu_free)
		call_rcu(&rcu_free->rcu_head, rcu_free_sheaf_nobarn);
	sheaf_flush_main(s, cpu);
}

// A dead CPU's sheaves: nothing else can touch them, so no lock.
void __pcs_flush_all_cpu(kmem_cache *s, unsigned int cpu)
{
	cpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);

	if (pcs->main)
		sheaf_flush_unused(s, pcs->main);
	if (pcs->spare) {
		sheaf_flush_unused(s, pcs->spare);
		free_empty_sheaf(s, pcs->spare);
		pcs->spare = nullptr;
	}
	if (pcs->rcu_free) {
		call_rcu(&pcs->rcu_free->rcu_head, rcu_free_sheaf_nobarn);
		pcs->rcu_free = nullptr;
	}
}

// ---- Grace-period sheaves ----

// Objects reach here only after their grace period; the wipe that a plain free
// would have done happens now.
void __rcu_free_sheaf_prepare(kmem_cache *s, sheaf *sheaf)
{
	for (unsigned int i = 0; i < sheaf->size; i++)
		maybe_wipe_on_free(s, sheaf->objects[i]);
}

void rcu_free_sheaf_nobarn(rcu_head *head)
{
	sheaf *sh = container_of(head, &sheaf::rcu_head);
	kmem_cache *s = sh->cache;

	__rcu_free_sheaf_prepare(s, sh);
	sheaf_flush_unused(s, sh);
	free_empty_sheaf(s, sh);
}

// After the grace period the sheaf's objects may be handed out again: a full
// sheaf goes to the barn as it is while the barn takes it.
void rcu_free_sheaf(rcu_head *head)
{
	sheaf *sh = container_of(head, &sheaf::rcu_head);
	kmem_cache *s = sh->cache;

	__rcu_free_sheaf_prepare(s, sh);
	barn *barn = sh->node < 0 ? nullptr : get_node(s, sh->node)->barn;
	if (!barn) {
		sheaf_flush_unused(s, sh);
		free_empty_sheaf(s, sh);
		return;
	}
	// The limits are read without the lock: a little over is harmless.
	if (!sh->size) {
		if (READ_ONCE(barn->nr_empty) < MAX_EMPTY_SHEAVES)
			barn_put_empty_sheaf(barn, sh);
		else
			free_empty_sheaf(s, sh);
		return;
	}
	if (READ_ONCE(barn->nr_full) < MAX_FULL_SHEAVES) {
		barn_put_full_sheaf(barn, sh);
		return;
	}
	sheaf_flush_unused(s, sh);
	if (READ_ONCE(barn->nr_empty) < MAX_EMPTY_SHEAVES)
		barn_put_empty_sheaf(barn, sh);
	else
		free_empty_sheaf(s, sh);
}

bool __kfree_rcu_sheaf(kmem_cache *s, void *obj)
{
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);

	if (!pcs)
		return false;
	barn *barn = get_barn(s);
	if (!pcs->rcu_free) {
		sheaf *empty = nullptr;
		if (pcs->spare && !pcs->spare->size) {
			empty = pcs->spare;
			pcs->spare = nullptr;
		} else if (barn) {
			empty = barn_get_empty_sheaf(barn);
		}
		if (!empty) {
			pcs_unlock(pcs, irqflags);
			empty = alloc_empty_sheaf(s, GFP_NOWAIT);
			if (!empty)
				return false;
			pcs = pcs_trylock(s, &irqflags);
			if (!pcs) {
				if (barn)
					barn_put_empty_sheaf(barn, empty);
				else
					free_empty_sheaf(s, empty);
				return false;
			}
			if (pcs->rcu_free) {
				if (barn)
					barn_put_empty_sheaf(barn, empty);
				else
					free_empty_sheaf(s, empty);
				empty = nullptr;
			}
		}
		if (empty)
			pcs->rcu_free = empty;
	}

	sheaf *rcu_sheaf = pcs->rcu_free;
	rcu_sheaf->objects[rcu_sheaf->size++] = obj;
	if (rcu_sheaf->size < s->sheaf_capacity)
		rcu_sheaf = nullptr;
	else
		pcs->rcu_free = nullptr;
	pcs_unlock(pcs, irqflags);

	if (rcu_sheaf) {
		rcu_sheaf->node = 0;
		call_rcu(&rcu_sheaf->rcu_head, rcu_free_sheaf);
	}
	return true;
}

// Runs on the CPU it flushes, from the flush work queue.
void flush_rcu_sheaf(work_item *w)
{
	slub_flush_work *sfw = container_of(w, &slub_flush_work::work);
	kmem_cache *s = sfw->s;
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock_cpu(s, sfw->cpu, &irqflags);

	if (!pcs)
		return;
	sheaf *rcu_free = pcs->rcu_free;
	pcs->rcu_free = nullptr;
	pcs_unlock(pcs, irqflags);
	if (rcu_free)
		call_rcu(&rcu_free->rcu_head, rcu_free_sheaf_nobarn);
}

void flush_all_rcu_sheaves()
{
	mutex_lock(&slab_mutex);
	for (kmem_cache *s : list_entries<&kmem_cache::list>(&slab_caches))
		if (s->cpu_sheaves)
			flush_rcu_sheaves_on_cache(s);
	mutex_unlock(&slab_mutex);
	rcu_barrier();
}

// ---- Caller-owned sheaves ----

sheaf *kmem_cache_prefill_sheaf(kmem_cache *s, gfp_t gfp, unsigned int count)
{
	sheaf *sh = nullptr;

	if (unlikely(count > s->sheaf_capacity || !s->cpu_sheaves)) {
		WARN_ON_ONCE(!s->sheaf_capacity);
		// An oversize sheaf of its own, filled completely or not at all.
		sh = alloc_sheaf_of(s, gfp, count);
		if (!sh)
			return nullptr;
		sh->capacity = count;
		if (refill_sheaf(s, sh, gfp, count)) {
			free_empty_sheaf(s, sh);
			return nullptr;
		}
		return sh;
	}

	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);
	if (pcs) {
		sh = pcs->spare;
		pcs->spare = nullptr;
		pcs_unlock(pcs, irqflags);
	}
	barn *barn = get_barn(s);
	if (!sh && barn)
		sh = barn_get_full_sheaf(barn);
	if (!sh && barn)
		sh = barn_get_empty_sheaf(barn);
	if (!sh)
		sh = alloc_empty_sheaf(s, gfp);
	if (!sh)
		return nullptr;
	if (sh->size < count && refill_sheaf(s, sh, gfp, s->sheaf_capacity)) {
		sheaf_flush_unused(s, sh);
		free_empty_sheaf(s, sh);
		return nullptr;
	}
	sh->capacity = s->sheaf_capacity;
	return sh;
}

int kmem_cache_refill_sheaf(kmem_cache *s, gfp_t gfp, sheaf **sheafp, unsigned int count)
{
	sheaf *sh = *sheafp;

	if (!sh)
		return -EINVAL;
	if (sh->size >= count)
		return 0;
	if (count <= sh->capacity) {
		// Regular and oversize sheaves alike fill to capacity or not at all;
		// the objects already there stay.
		unsigned int capacity = sh->capacity;
		if (refill_sheaf(s, sh, gfp, capacity))
			return -ENOMEM;
		return 0;
	}
	sheaf *bigger = kmem_cache_prefill_sheaf(s, gfp, count);
	if (!bigger)
		return -ENOMEM;
	kmem_cache_return_sheaf(s, gfp, sh);
	*sheafp = bigger;
	return 0;
}

void *kmem_cache_alloc_from_sheaf_noprof(kmem_cache *s, gfp_t gfp, sheaf *sheaf)
{
	if (!sheaf->size)
		return nullptr;
	void *object = sheaf->objects[--sheaf->size];
	return maybe_wipe(s, object, gfp);
}

void kmem_cache_return_sheaf(kmem_cache *s, gfp_t gfp, sheaf *sheaf)
{
	if (unlikely(!s->cpu_sheaves || sheaf->capacity != s->sheaf_capacity)) {
		sheaf_flush_unused(s, sheaf);
		kfree(sheaf);
		return;
	}
	unsigned long irqflags;
	cpu_sheaves *pcs = pcs_trylock(s, &irqflags);
	if (pcs) {
		if (!pcs->spare) {
			pcs->spare = sheaf;
			pcs_unlock(pcs, irqflags);
			return;
		}
		pcs_unlock(pcs, irqflags);
	}
	barn *barn = get_barn(s);
	if (barn && READ_ONCE(barn->nr_full) < MAX_FULL_SHEAVES &&
	    !refill_sheaf(s, sheaf, gfp, s->sheaf_capacity)) {
		barn_put_full_sheaf(barn, sheaf);
		return;
	}
	sheaf_flush_unused(s, sheaf);
	free_empty_sheaf(s, sheaf);
}
