// Freeing of general-purpose and vmalloc blocks after an RCU grace period, so that
// lock-free readers that may still see a block stay safe.
#pragma once

#include <vorna/atomic.h>
#include <vorna/hrtimer.h>
#include <vorna/list.h>
#include <vorna/llist.h>
#include <vorna/mmzone.h>
#include <vorna/rcupdate.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

struct kmem_cache;
struct shrinker;
struct shrink_request;

// Frees block after a grace period. With head (a record inside the block) the call
// never sleeps; without one the caller must be able to sleep, as the call may wait
// for the grace period itself.
void kvfree_call_rcu(rcu_head *head, void *block);

// Waits until every block queued so far on any CPU has been freed, flushing the
// grace-period sheaves of all caches first; the double-underscore form leaves the
// sheaves alone.
void kvfree_rcu_barrier();
void __kvfree_rcu_barrier();
void kvfree_rcu_barrier_on_cache(kmem_cache *s);

void kvfree_rcu_init();
// Called once the scheduler runs RCU work: arms the monitors of what is queued.
void kfree_rcu_scheduler_running();

// The sheaf layer's grace-period path: true when it took the object.
bool __kfree_rcu_sheaf(kmem_cache *s, void *obj);
void flush_all_rcu_sheaves();
void flush_rcu_sheaves_on_cache(kmem_cache *s);

// A page of pointers waiting for one grace period.
struct rcu_ptr_block {
	list_head list;
	rcu_full_cookie gp_cookie;	// taken when the last pointer was added
	unsigned long count;
	void *records[];
};

constexpr unsigned long RCU_BLOCK_SLOTS = (PAGE_SIZE - sizeof(rcu_ptr_block)) / sizeof(void *);
static_assert(sizeof(void *) != 4 || RCU_BLOCK_SLOTS == 1019, "a pointer block is one page");

// Channels: 0 for general-purpose blocks, 1 for vmalloc blocks.
constexpr int RCU_FREE_CHANNELS = 2;
constexpr int RCU_FREE_BATCHES = 2;
// Longest time a pointer waits before its batch is formed (5 s at 100 Hz).
constexpr unsigned long RCU_DRAIN_DELAY = 500;

struct rcu_free_cpu;

// What one CPU hands to a grace period at once.
struct rcu_free_batch {
	rcu_work work;
	rcu_head *head_list;
	rcu_full_cookie head_list_cookie;
	list_head block_lists[RCU_FREE_CHANNELS];
	rcu_free_cpu *cpu_state;
};

struct rcu_free_cpu {
	rcu_head *head;			// records queued with head; func holds the block
	unsigned long head_gp_cookie;
	atomic_t head_count;
	list_head blocks[RCU_FREE_CHANNELS];	// newest first
	atomic_t block_count[RCU_FREE_CHANNELS];
	rcu_free_batch batches[RCU_FREE_BATCHES];
	raw_spinlock_t lock;
	delayed_work monitor_work;
	bool initialized;
	delayed_work refill_work;
	atomic_t refill_backoff;
	atomic_t refill_pending;
	hrtimer refill_timer;
	lockless_list spare_pages;
	int nr_spare_pages;
};

rcu_free_cpu *rcu_free_cpu_of(int cpu);

// Settings ("slab_common." parameters, read-only after boot).
extern int rcu_min_cached_objs;
extern int rcu_delay_page_cache_fill_msec;
extern workqueue *rcu_reclaim_wq;
extern shrinker *kfree_rcu_shrinker;

void kfree_rcu_monitor(work_item *work);
void kfree_rcu_work(work_item *work);
void fill_page_cache_func(work_item *work);
bool kvfree_rcu_queue_batch(rcu_free_cpu *krcp);
unsigned long kfree_rcu_shrink_count(shrinker *s, shrink_request *req);
unsigned long kfree_rcu_shrink_scan(shrinker *s, shrink_request *req);
