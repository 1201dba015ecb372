// The services deferred freeing runs on, as the tests drive them: delayed work
// runs when a test fires it, RCU work after the test's grace period, the refill
// timer when a test expires it, and pages and vmalloc frees are counted.
#pragma once

#include <vector>

#include <vorna/kvfree_rcu.h>
#include <vorna/shrinker.h>
#include <vorna/workqueue.h>

namespace env {

extern long pages_live;			// pages handed out and not freed
extern long page_allocs;		// successful page allocations
extern bool pages_fail;			// page allocations fail
extern int hrtimer_starts;		// refill timer armings
extern bool shrinker_fails;		// shrinker_alloc fails
extern std::vector<const void *> vfreed;	// vfree calls, in order

// Runs a pending delayed work item as its timer would; false when not pending.
bool fire(delayed_work *dwork);
// Jiffies until a pending delayed item's timer expires.
long delay_left(const delayed_work *dwork);
// Runs whatever the refill timer would start: its callback and the work it queues.
void expire_refill_timer(rcu_free_cpu *krcp);
// Makes the calling thread run on the given CPU.
void set_cpu(int cpu);
// An address of the vmalloc window; deferred freeing only passes it on to vfree.
void *vmalloc_address(unsigned long offset);
void reset();

}
