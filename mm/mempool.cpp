// Memory pools. Allocation tries the underlying allocator first, then the
// reserve, then waits for an element to come back; freeing refills the reserve
// before anything goes back to the allocator.
#include <arch/barrier.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/mempool.h>
#include <vorna/panic.h>
#include <vorna/slab.h>

namespace {

constexpr int NUMA_ANY = -1;
// Element arrays of this many pointers or more are refused.
constexpr long MEMPOOL_MAX_ELEMENTS = 1l << 30;
// A sleep whose wake-up was missed still ends.
constexpr long MEMPOOL_WAIT = 5 * HZ;

int reserve_size(int min_nr) { return min_nr > 1 ? min_nr : 1; }

void add_element(mempool *pool, void *element)
{
	BUG_ON(pool->reserve_count >= reserve_size(pool->reserve_min));
	pool->elements[pool->reserve_count++] = element;
}

void *remove_element(mempool *pool)
{
	BUG_ON(pool->reserve_count <= 0);
	return pool->elements[--pool->reserve_count];
}

void **alloc_elements(long count, gfp_t gfp, int node)
{
	if (count >= MEMPOOL_MAX_ELEMENTS)
		return nullptr;
	return static_cast<void **>(__kmalloc_node_noprof(count * sizeof(void *), nullptr, gfp, node));
}

}

void mempool_exit(mempool *pool)
{
	while (pool->reserve_count > 0)
		pool->free(remove_element(pool), pool->callback_data);
	kfree(pool->elements);
	pool->elements = nullptr;
}

void mempool_destroy(mempool *pool)
{
	if (!pool)
		return;
	mempool_exit(pool);
	kfree(pool);
}

int mempool_init_node(mempool *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		      void *pool_data, gfp_t gfp_mask, int node_id)
{
	spin_lock_init(&pool->lock);
	pool->reserve_min = min_nr;
	pool->callback_data = pool_data;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	init_waitqueue_head(&pool->wait);

	pool->elements = alloc_elements(reserve_size(min_nr), gfp_mask, node_id);
	if (!pool->elements)
		return -ENOMEM;
	while (pool->reserve_count < reserve_size(pool->reserve_min)) {
		void *element = pool->alloc(gfp_mask, pool->callback_data);
		if (!element) {
			mempool_exit(pool);
			return -ENOMEM;
		}
		add_element(pool, element);
	}
	return 0;
}

int mempool_init_noprof(mempool *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			void *pool_data)
{
	return mempool_init_node(pool, min_nr, alloc_fn, free_fn, pool_data, GFP_KERNEL, NUMA_ANY);
}

mempool *mempool_create_node_noprof(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
				    void *pool_data, gfp_t gfp_mask, int node_id)
{
	auto *pool = static_cast<mempool *>(__kmalloc_node_noprof(sizeof(mempool), nullptr,
								  gfp_mask | __GFP_ZERO, node_id));

	if (!pool)
		return nullptr;
	if (mempool_init_node(pool, min_nr, alloc_fn, free_fn, pool_data, gfp_mask, node_id)) {
		kfree(pool);
		return nullptr;
	}
	return pool;
}

int mempool_resize(mempool *pool, int new_min_nr)
{
	unsigned long flags;

	BUG_ON(new_min_nr <= 0);
	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->reserve_min) {
		while (pool->reserve_count > new_min_nr) {
			void *element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->callback_data);
			spin_lock_irqsave(&pool->lock, flags);
		}
		pool->reserve_min = new_min_nr;
		spin_unlock_irqrestore(&pool->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&pool->lock, flags);

	void **new_elements = alloc_elements(new_min_nr, GFP_KERNEL, NUMA_ANY);
	if (!new_elements)
		return -ENOMEM;

	spin_lock_irqsave(&pool->lock, flags);
	if (new_min_nr <= pool->reserve_min) {
		// Another resize got there first.
		spin_unlock_irqrestore(&pool->lock, flags);
		kfree(new_elements);
		return 0;
	}
	for (int i = 0; i < pool->reserve_count; i++)
		new_elements[i] = pool->elements[i];
	kfree(pool->elements);
	pool->elements = new_elements;
	pool->reserve_min = new_min_nr;

	while (pool->reserve_count < pool->reserve_min) {
		spin_unlock_irqrestore(&pool->lock, flags);
		void *element = pool->alloc(GFP_KERNEL, pool->callback_data);
		if (!element)
			return 0;	// the reserve fills up again as elements are freed
		spin_lock_irqsave(&pool->lock, flags);
		if (pool->reserve_count < pool->reserve_min) {
			add_element(pool, element);
		} else {
			spin_unlock_irqrestore(&pool->lock, flags);
			pool->free(element, pool->callback_data);
			return 0;
		}
	}
	spin_unlock_irqrestore(&pool->lock, flags);
	return 0;
}

void *mempool_alloc_noprof(mempool *pool, gfp_t gfp_mask)
{
	unsigned long flags;

	gfp_mask |= __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	// The first attempt may not reclaim or start I/O: the reserve comes first.
	gfp_t gfp_temp = gfp_mask & ~(__GFP_DIRECT_RECLAIM | __GFP_IO);

	for (;;) {
		void *element = pool->alloc(gfp_temp, pool->callback_data);
		if (likely(element))
			return element;

		spin_lock_irqsave(&pool->lock, flags);
		if (likely(pool->reserve_count)) {
			element = remove_element(pool);
			spin_unlock_irqrestore(&pool->lock, flags);
			// Ordered before the element can be freed: see mempool_free.
			smp_wmb();
			return element;
		}
		if (gfp_temp != gfp_mask) {
			spin_unlock_irqrestore(&pool->lock, flags);
			gfp_temp = gfp_mask;
			continue;
		}
		if (!(gfp_mask & __GFP_DIRECT_RECLAIM)) {
			spin_unlock_irqrestore(&pool->lock, flags);
			return nullptr;
		}

		// Wait for an element to be returned; each free wakes one waiter and
		// the wake-up takes its entry off.
		DEFINE_WAIT(wait);
		set_current_state(TS_UNINTERRUPTIBLE);
		add_wait_queue_exclusive(&pool->wait, &wait);
		spin_unlock_irqrestore(&pool->lock, flags);
		int token = io_schedule_prepare();
		schedule_timeout(MEMPOOL_WAIT);
		io_schedule_finish(token);
		__set_current_state(TS_RUNNING);
		remove_wait_queue(&pool->wait, &wait);
	}
}

void *mempool_alloc_preallocated(mempool *pool)
{
	unsigned long flags;
	void *element = nullptr;

	spin_lock_irqsave(&pool->lock, flags);
	if (likely(pool->reserve_count)) {
		element = remove_element(pool);
		spin_unlock_irqrestore(&pool->lock, flags);
		smp_wmb();
		return element;
	}
	spin_unlock_irqrestore(&pool->lock, flags);
	return element;
}

void mempool_free(void *element, mempool *pool)
{
	unsigned long flags;

	if (unlikely(!element))
		return;

	// Pairs with the barrier after popping: a free that restores the reserve
	// sees the count the allocation left and takes the locked path.
	smp_rmb();
	if (unlikely(READ_ONCE(pool->reserve_count) < pool->reserve_min)) {
		spin_lock_irqsave(&pool->lock, flags);
		if (likely(pool->reserve_count < pool->reserve_min)) {
			add_element(pool, element);
			spin_unlock_irqrestore(&pool->lock, flags);
			if (waitqueue_active(&pool->wait))
				wake_up(&pool->wait);
			return;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
	} else if (pool->reserve_min == 0 && READ_ONCE(pool->reserve_count) == 0) {
		// A zero-minimum pool holds one element.
		spin_lock_irqsave(&pool->lock, flags);
		if (likely(pool->reserve_count == 0)) {
			add_element(pool, element);
			spin_unlock_irqrestore(&pool->lock, flags);
			if (waitqueue_active(&pool->wait))
				wake_up(&pool->wait);
			return;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
	}
	pool->free(element, pool->callback_data);
}

// ---- Standard callbacks ----

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc_noprof(static_cast<kmem_cache *>(pool_data), gfp_mask);
}

void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free(static_cast<kmem_cache *>(pool_data), element);
}

void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data)
{
	return __kmalloc_noprof(reinterpret_cast<size_t>(pool_data), gfp_mask);
}

void mempool_kfree(void *element, void *pool_data)
{
	kfree(element);
}

void *mempool_kvmalloc(gfp_t gfp_mask, void *pool_data)
{
	return __kvmalloc_node_noprof(reinterpret_cast<size_t>(pool_data), gfp_mask, NUMA_ANY);
}

void mempool_kvfree(void *element, void *pool_data)
{
	kvfree(element);
}

void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data)
{
	return __alloc_pages_noprof(gfp_mask, reinterpret_cast<unsigned long>(pool_data), 0, nullptr);	// the one node
}

void mempool_free_pages(void *element, void *pool_data)
{
	__free_pages(static_cast<page *>(element), reinterpret_cast<unsigned long>(pool_data));
}
