#include <vorna/jiffies.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/workqueue.h>

// Stand-in: no work queues exist yet (see queue_work_on).
workqueue *system_unbound_wq;
workqueue *system_percpu_wq;

// Stand-in: without pools and workers a queue keeps only its name and flags.
struct workqueue {
	char name[32];
	unsigned int flags;
};

void workqueue_init_early()
{
	// Stand-in: no work queues yet.
}

void workqueue_init()
{
	// Stand-in: no pools or workers yet; items keep running in their caller.
}

void workqueue_init_topology()
{
	// Stand-in: no pools yet, so there is no topology to apply.
}

bool queue_work_on(int cpu, workqueue *wq, work_item *work)
{
	// Stand-in: no workers yet; the item runs at once in the caller's context.
	if (__atomic_fetch_or(&work->data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING)
		return false;
	// A worker clears the claim before the callback, which may free the item.
	__atomic_fetch_and(&work->data, ~WORK_PENDING, __ATOMIC_RELEASE);
	work->func(work);
	return true;
}

bool queue_work_node(int node, workqueue *wq, work_item *work)
{
	// Stand-in: no pools yet, so no node to choose; the item runs at once.
	(void)node;
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

work_item *current_work()
{
	// Stand-in: no workers yet; items run in their queuers' context.
	return nullptr;
}

void workqueue_set_min_active(workqueue *wq, int min_active)
{
	// Stand-in: no pools yet, so nothing limits how many items are active.
	(void)wq;
	(void)min_active;
}

// Runs an item whose pending claim its caller holds, as a worker would.
static void run_claimed(work_item *work)
{
	__atomic_fetch_and(&work->data, ~WORK_PENDING, __ATOMIC_RELEASE);
	work->func(work);
}

workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active, ...)
{
	// Stand-in: no pools or workers yet; the record keeps the name and flags.
	auto *wq = static_cast<workqueue *>(kzalloc(sizeof(workqueue), GFP_KERNEL));
	va_list args;

	if (!wq)
		return nullptr;
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);
	wq->flags = flags;
	return wq;
}

bool flush_work(work_item *work)
{
	// Stand-in: queued items run at once in the caller's context, so none is
	// left to wait for.
	return false;
}

void delayed_work_timer_fn(timer_list *timer)
{
	// Stand-in: no workers yet; the item runs in the timer's context.
	run_claimed(&container_of(timer, &delayed_work::timer)->work);
}

bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	// Stand-in: no workers yet; the item runs from its timer, even without a
	// delay, so that it never runs inside the caller's locks.
	if (__atomic_fetch_or(&dwork->work.data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING)
		return false;
	dwork->wq = wq;
	dwork->cpu = cpu;
	mod_timer(&dwork->timer, jiffies + delay);
	return true;
}

bool mod_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	// Stand-in: a pending item is still on its timer (items leave it only to
	// run), so changing the delay is re-arming the timer.
	bool pending = __atomic_fetch_or(&dwork->work.data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING;

	dwork->wq = wq;
	dwork->cpu = cpu;
	mod_timer(&dwork->timer, jiffies + delay);
	return pending;
}

bool cancel_delayed_work_sync(delayed_work *dwork)
{
	// Stand-in: a pending item is still on its timer; a running one runs in
	// the timer's context, which the synchronous deletion waits for.
	if (!timer_delete_sync(&dwork->timer))
		return false;
	__atomic_fetch_and(&dwork->work.data, ~WORK_PENDING, __ATOMIC_RELEASE);
	return true;
}

static void rcu_work_rcufn(rcu_head *rcu)
{
	// Stand-in: no workers yet; the item runs where the grace period ends.
	run_claimed(&container_of(rcu, &rcu_work::rcu)->work);
}

bool queue_rcu_work(workqueue *wq, rcu_work *rwork)
{
	// Stand-in: no workers yet; the item runs as the RCU callback itself.
	if (__atomic_fetch_or(&rwork->work.data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING)
		return false;
	rwork->wq = wq;
	call_rcu(&rwork->rcu, rcu_work_rcufn);
	return true;
}

bool flush_rcu_work(rcu_work *rwork)
{
	// Stand-in: the item runs as its RCU callback, so waiting for every
	// callback queued so far waits for it.
	if (!work_pending(&rwork->work))
		return false;
	rcu_barrier();
	return true;
}

bool cancel_work_sync(work_item *work)
{
	// Stand-in: queue_work_on runs items at once, so none is ever pending or
	// running when this is called.
	(void)work;
	return false;
}

void workqueue_softirq_action(bool highpri)
{
	// Stand-in: no bottom-half pools exist yet; queue_work_on runs items at
	// once, so nothing ever waits here for the tasklet soft interrupts.
	(void)highpri;
}

void wq_worker_sleeping(task_struct *task)
{
	// Stand-in: no worker pools yet; no task carries the worker flag.
	(void)task;
}

void wq_worker_running(task_struct *task)
{
	// Stand-in: no worker pools yet; no task carries the worker flag.
	(void)task;
}

void wq_worker_tick(task_struct *task)
{
	// Stand-in: no worker pools yet; no task carries the worker flag.
	(void)task;
}
