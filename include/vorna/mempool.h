// Memory pools: a reserve of preallocated elements that lets callers which must
// not fail (I/O paths that free memory when they complete) make progress when
// memory is exhausted.
#pragma once

#include <vorna/gfp.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/wait.h>

using mempool_alloc_t = void *(gfp_t gfp_mask, void *pool_data);
using mempool_free_t = void(void *element, void *pool_data);

struct mempool {
	spinlock_t lock;	// guards the reserve; taken with interrupts disabled
	int reserve_min;	// 0 allowed: such a pool still keeps one element
	int reserve_count;
	void **elements;	// max(1, reserve_min) slots, a stack
	void *callback_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	wait_queue_head wait;
};

// The record must be zeroed by the caller.
[[nodiscard]] int mempool_init_node(mempool *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		      void *pool_data, gfp_t gfp_mask, int node_id);
[[nodiscard]] int mempool_init_noprof(mempool *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			void *pool_data);
[[nodiscard]] mempool *mempool_create_node_noprof(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
				    void *pool_data, gfp_t gfp_mask, int node_id);
void mempool_exit(mempool *pool);
void mempool_destroy(mempool *pool);
[[nodiscard]] int mempool_resize(mempool *pool, int new_min_nr);
[[nodiscard]] void *mempool_alloc_noprof(mempool *pool, gfp_t gfp_mask);
[[nodiscard]] void *mempool_alloc_preallocated(mempool *pool);
void mempool_free(void *element, mempool *pool);

// Standard callbacks; the callback data is a cache, a byte size or a page order.
[[nodiscard]] void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
[[nodiscard]] void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
[[nodiscard]] void *mempool_kvmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kvfree(void *element, void *pool_data);
[[nodiscard]] void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
