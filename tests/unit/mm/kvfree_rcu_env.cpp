// Work queues, timers, the shrinker registry, pages and vmalloc for the deferred
// freeing tests; grace periods come from the test support's RCU.
#include "kvfree_rcu_env.h"

#include <stdlib.h>
#include <string.h>

#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/cpumask.h>
#include <vorna/gfp.h>
#include <vorna/jiffies.h>
#include <vorna/mmzone.h>
#include <vorna/vmalloc.h>

// Both CPUs of the board are possible and online.
cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
// No page map: no address is a slab page, so the sheaf path never applies.
page *mem_map;
unsigned long max_mapnr;
void *high_memory;

namespace env {

long pages_live;
long page_allocs;
bool pages_fail;
int hrtimer_starts;
bool shrinker_fails;
std::vector<const void *> vfreed;

bool fire(delayed_work *dwork)
{
	if (!(__atomic_fetch_and(&dwork->work.data, ~WORK_PENDING, __ATOMIC_SEQ_CST) & WORK_PENDING))
		return false;
	dwork->work.func(&dwork->work);
	return true;
}

long delay_left(const delayed_work *dwork)
{
	return static_cast<long>(dwork->timer.expires - jiffies);
}

void expire_refill_timer(rcu_free_cpu *krcp)
{
	krcp->refill_timer.state = 0;
	krcp->refill_timer.callback(&krcp->refill_timer);
	fire(&krcp->refill_work);
}

void set_cpu(int cpu) { current_thread_info()->cpu = cpu; }

void *vmalloc_address(unsigned long offset)
{
	return reinterpret_cast<void *>(VMALLOC_START + 0x100000ul + offset);
}

void reset()
{
	pages_fail = false;
	hrtimer_starts = 0;
	shrinker_fails = false;
	vfreed.clear();
	test_alloc_reset();
}

}

unsigned long get_free_pages_noprof(gfp_t gfp, unsigned int order)
{
	if (env::pages_fail)
		return 0;
	void *p = aligned_alloc(PAGE_SIZE << order, PAGE_SIZE << order);
	env::pages_live++;
	env::page_allocs++;
	return reinterpret_cast<unsigned long>(p);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (!addr)
		return;
	env::pages_live--;
	free(reinterpret_cast<void *>(addr));
}

// A null address frees nothing (the kernel's vfree only does its deferred frees).
void vfree(const void *addr)
{
	if (addr)
		env::vfreed.push_back(addr);
}

// Work queues: items run when the test fires them or ends a grace period.
struct workqueue {
	const char *name;
};

workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active, ...)
{
	static workqueue wq = { "kvfree_rcu_reclaim" };

	return strcmp(fmt, wq.name) == 0 && (flags & WQ_MEM_RECLAIM) ? &wq : nullptr;
}

void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags, const char *name,
		    lock_class_key *key)
{
	memset(timer, 0, sizeof(*timer));
	timer->callback = callback;
}

void delayed_work_timer_fn(timer_list *timer) {}

static bool claim(work_item *work)
{
	return !(__atomic_fetch_or(&work->data, WORK_PENDING, __ATOMIC_SEQ_CST) & WORK_PENDING);
}

bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	if (!claim(&dwork->work))
		return false;
	dwork->wq = wq;
	dwork->timer.expires = jiffies + delay;
	return true;
}

bool mod_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	bool was_pending = !claim(&dwork->work);

	dwork->wq = wq;
	dwork->timer.expires = jiffies + delay;
	return was_pending;
}

bool cancel_delayed_work_sync(delayed_work *dwork)
{
	return __atomic_fetch_and(&dwork->work.data, ~WORK_PENDING, __ATOMIC_SEQ_CST) & WORK_PENDING;
}

static void rcu_work_ready(rcu_head *rcu)
{
	rcu_work *rwork = container_of(rcu, &rcu_work::rcu);

	__atomic_fetch_and(&rwork->work.data, ~WORK_PENDING, __ATOMIC_SEQ_CST);
	rwork->work.func(&rwork->work);
}

bool queue_rcu_work(workqueue *wq, rcu_work *rwork)
{
	if (!claim(&rwork->work))
		return false;
	rwork->wq = wq;
	call_rcu(&rwork->rcu, rcu_work_ready);
	return true;
}

bool flush_rcu_work(rcu_work *rwork)
{
	if (!work_pending(&rwork->work))
		return false;
	test_rcu_grace_period();
	return true;
}

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode)
{
	memset(timer, 0, sizeof(*timer));
	timer->callback = callback;
}

void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack, unsigned int mode)
{
	timer->state = 1;
	env::hrtimer_starts++;
}

shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...)
{
	static shrinker s;

	if (env::shrinker_fails || strcmp(fmt, "slab-kvfree-rcu") != 0)
		return nullptr;
	memset(&s, 0, sizeof(s));
	s.flags = flags | SHRINKER_ALLOCATED;
	return &s;
}

void shrinker_register(shrinker *s) { s->flags |= SHRINKER_REGISTERED; }

// No cache has sheaves here.
bool __kfree_rcu_sheaf(kmem_cache *s, void *obj) { return false; }
void flush_rcu_sheaves_on_cache(kmem_cache *s) {}
void flush_all_rcu_sheaves() {}

// The parameter code's neighbours: the allocator is up, and no parameter here
// is unsafe enough to taint.
bool slab_is_available() { return true; }
void add_taint(unsigned int flag, bool lockdep_ok) {}
