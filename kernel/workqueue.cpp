#include <vorna/workqueue.h>

// Stand-in: no work queues exist yet (see queue_work_on).
workqueue *system_unbound_wq;

void workqueue_init_early()
{
	// Stand-in: no work queues yet.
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
