// Asynchronous function calls. Every call gets the next cookie; a domain's
// pending list, and the global list of registered domains' calls, stay in
// cookie order, so the first entry is the lowest cookie not yet finished.
#include <vorna/async.h>
#include <vorna/atomic.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/wait.h>
#include <vorna/workqueue.h>

#include "workqueue_internal.h"

namespace {

// What an empty list reports: nothing below it is pending.
constexpr async_cookie_t ASYNC_COOKIE_MAX = ~0ull;
// Beyond this many outstanding calls new ones run at once.
constexpr int MAX_WORK = 32768;

struct async_entry {
	list_head domain_list;
	list_head global_list;
	work_item work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	async_domain *domain;
};

async_cookie_t next_cookie = 1;
LIST_HEAD(async_global_pending);
ASYNC_DOMAIN(async_dfl_domain);
// Guards the cookies and every pending list; schedulers may have interrupts off.
DEFINE_SPINLOCK(async_lock);
atomic_t entry_count;
DECLARE_WAIT_QUEUE_HEAD(async_done);
workqueue *async_wq;

async_cookie_t lowest_in_progress(async_domain *domain)
{
	list_head *pending = domain ? &domain->pending : &async_global_pending;
	async_cookie_t ret = ASYNC_COOKIE_MAX;
	unsigned long flags;

	spin_lock_irqsave(&async_lock, flags);
	if (!list_empty(pending)) {
		if (domain)
			ret = container_of(pending->next, &async_entry::domain_list)->cookie;
		else
			ret = container_of(pending->next, &async_entry::global_list)->cookie;
	}
	spin_unlock_irqrestore(&async_lock, flags);
	return ret;
}

void async_run_entry_fn(work_item *work)
{
	auto *entry = container_of(work, &async_entry::work);
	unsigned long flags;

	entry->func(entry->data, entry->cookie);

	spin_lock_irqsave(&async_lock, flags);
	list_del_init(&entry->domain_list);
	list_del_init(&entry->global_list);
	kfree(entry);
	atomic_dec(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);

	wake_up_all(&async_done);
}

async_cookie_t __async_schedule_node_domain(async_func_t func, void *data, int node, async_domain *domain,
					    async_entry *entry)
{
	async_cookie_t newcookie;
	unsigned long flags;

	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;

	spin_lock_irqsave(&async_lock, flags);
	newcookie = entry->cookie = next_cookie++;
	list_add_tail(&entry->domain_list, &domain->pending);
	if (domain->registered)
		list_add_tail(&entry->global_list, &async_global_pending);
	atomic_inc(&entry_count);
	spin_unlock_irqrestore(&async_lock, flags);

	// The entry may have run and gone by the time this returns.
	queue_work_node(node, async_wq, &entry->work);
	return newcookie;
}

}

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, async_domain *domain)
{
	// Callers may hold spin locks or have interrupts off.
	auto *entry = static_cast<async_entry *>(kzalloc(sizeof(async_entry), GFP_ATOMIC));

	if (!entry || atomic_read(&entry_count) > MAX_WORK) {
		async_cookie_t newcookie;
		unsigned long flags;

		kfree(entry);
		spin_lock_irqsave(&async_lock, flags);
		newcookie = next_cookie++;
		spin_unlock_irqrestore(&async_lock, flags);
		func(data, newcookie);
		return newcookie;
	}
	return __async_schedule_node_domain(func, data, node, domain, entry);
}

async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain *domain)
{
	wait_event(&async_done, [&] { return lowest_in_progress(domain) >= cookie; });
}

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

void async_synchronize_full_domain(async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

void async_synchronize_full()
{
	async_synchronize_full_domain(nullptr);
}

bool current_is_async()
{
	task_struct *t = get_current();

	if (!in_task() || !(t->flags & TASK_WQ_WORKER))
		return false;
	// The worker's saved callback, not the item's: an item may free itself.
	return static_cast<worker *>(kthread_data(t))->current_func == async_run_entry_fn;
}

void async_init()
{
	async_wq = alloc_workqueue("async", WQ_UNBOUND, 0);
	BUG_ON(!async_wq);
	// Up to this many calls that wait for one another can be active at once.
	workqueue_set_min_active(async_wq, WQ_DFL_ACTIVE);
}
