// Asynchronous calls on a recorded work queue: queued entries run when the
// test says, so cookie order, the waits' comparisons, the limit on outstanding
// calls and the domains left out of the waits over all domains are seen
// without threads. Every wait here is one that must return at once.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/async.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>
#include <vorna/workqueue.h>

#include "kernel/workqueue_internal.h"

namespace {

char async_queue;		// only the address counts
workqueue *const queue_handle = reinterpret_cast<workqueue *>(&async_queue);
int alloc_flags, alloc_max_active, min_active = -1;
bool alloc_async_name;

// The items queued and not yet run, in queue order.
work_item *queued[40000];
int queued_nodes[40000];
int nr_queued;
// The current task plays the worker while it runs an item.
worker fake_worker;

struct seen {
	int calls;
	async_cookie_t cookie;
};

void note_fn(void *data, async_cookie_t cookie)
{
	auto *s = static_cast<seen *>(data);

	s->calls++;
	s->cookie = cookie;
}

void run_as_worker(work_item *work)
{
	task_struct *t = get_current();

	t->flags |= TASK_WQ_WORKER;
	fake_worker.current_work = work;
	fake_worker.current_func = work->func;
	work->func(work);
	fake_worker.current_work = nullptr;
	fake_worker.current_func = nullptr;
	t->flags &= ~TASK_WQ_WORKER;
}

// Runs the i-th queued item (as a worker would) and forgets it.
void run(int i)
{
	work_item *work = queued[i];

	for (int j = i; j + 1 < nr_queued; j++) {
		queued[j] = queued[j + 1];
		queued_nodes[j] = queued_nodes[j + 1];
	}
	nr_queued--;
	run_as_worker(work);
}

void run_all()
{
	while (nr_queued)
		run(nr_queued - 1);
}

}

workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active, ...)
{
	alloc_async_name = !strcmp(fmt, "async");
	alloc_flags = static_cast<int>(flags);
	alloc_max_active = max_active;
	return queue_handle;
}

void workqueue_set_min_active(workqueue *wq, int n)
{
	EXPECT_EQ(wq, queue_handle);
	min_active = n;
}

bool queue_work_node(int node, workqueue *wq, work_item *work)
{
	EXPECT_EQ(wq, queue_handle);
	queued_nodes[nr_queued] = node;
	queued[nr_queued++] = work;
	return true;
}

void *kthread_data(task_struct *) { return &fake_worker; }

namespace {

// Each test starts with the queue made and nothing outstanding.
void start()
{
	static bool made;

	if (!made)
		async_init();
	made = true;
	run_all();
	test_alloc_reset();
}

TEST(Async, QueueCreatedUnboundWithRaisedMinimum)
{
	start();
	EXPECT_TRUE(alloc_async_name);
	EXPECT_EQ(alloc_flags, static_cast<int>(WQ_UNBOUND));
	EXPECT_EQ(alloc_max_active, 0);
	EXPECT_EQ(min_active, 1024);
}

// Consecutive cookies; each call gets its own; the node is passed on; the
// entry is freed once it ran.
TEST(Async, CookiesInOrder)
{
	start();
	long live = test_alloc_live();
	seen s[3] = {};
	async_cookie_t k[3];

	for (int i = 0; i < 3; i++)
		k[i] = async_schedule_node(note_fn, &s[i], i == 1 ? 0 : -1);
	EXPECT_EQ(k[1], k[0] + 1);
	EXPECT_EQ(k[2], k[1] + 1);
	ASSERT_EQ(nr_queued, 3);
	EXPECT_EQ(queued_nodes[0], -1);
	EXPECT_EQ(queued_nodes[1], 0);
	EXPECT_EQ(s[0].calls, 0);
	run_all();
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(s[i].calls, 1);
		EXPECT_EQ(s[i].cookie, k[i]);
	}
	EXPECT_EQ(test_alloc_live(), live);
}

// A wait for cookie c compares it with the lowest unfinished cookie: calls
// finishing out of order leave the lowest in place.
TEST(Async, WaitComparesWithLowestUnfinished)
{
	start();
	seen s[3] = {};
	async_cookie_t k[3];

	for (int i = 0; i < 3; i++)
		k[i] = async_schedule(note_fn, &s[i]);
	// Nothing below k[0] is pending.
	async_synchronize_cookie(k[0]);
	run(2);
	run(0);
	// k[1] is now the lowest unfinished; a wait for it is over.
	async_synchronize_cookie(k[1]);
	async_synchronize_cookie_domain(k[1], nullptr);
	run(0);
	async_synchronize_full();
	async_synchronize_cookie(k[2] + 1);
}

// Beyond 32768 outstanding calls, and when no entry can be had, the call runs
// at once in the caller, still with a fresh cookie.
TEST(Async, RunsAtOnceOverLimitOrWithoutMemory)
{
	start();
	constexpr int LIMIT = 32768;
	seen s = {};
	async_cookie_t k = 0;

	for (int i = 0; i <= LIMIT; i++)
		k = async_schedule(note_fn, &s);
	EXPECT_EQ(nr_queued, LIMIT + 1);
	EXPECT_EQ(s.calls, 0);
	async_cookie_t over = async_schedule(note_fn, &s);
	EXPECT_EQ(over, k + 1);
	EXPECT_EQ(s.calls, 1);
	EXPECT_EQ(s.cookie, over);
	EXPECT_EQ(nr_queued, LIMIT + 1);
	// One finished: back at the limit, queued again.
	run(0);
	EXPECT_EQ(async_schedule(note_fn, &s), over + 1);
	EXPECT_EQ(nr_queued, LIMIT + 1);
	run_all();

	seen t = {};
	test_alloc_fail_nth(1);
	async_cookie_t starved = async_schedule(note_fn, &t);
	EXPECT_EQ(starved, over + 2);
	EXPECT_EQ(t.calls, 1);
	EXPECT_EQ(t.cookie, starved);
	EXPECT_EQ(nr_queued, 0);
}

ASYNC_DOMAIN_EXCLUSIVE(exclusive);
ASYNC_DOMAIN(registered);

// An unregistered domain's calls are left out of the waits over all domains,
// not out of its own; a registered domain's count everywhere but the default.
TEST(Async, DomainsInTheWaits)
{
	start();
	seen s[2] = {};
	async_cookie_t k = async_schedule_domain(note_fn, &s[0], &exclusive);

	async_synchronize_full();
	async_synchronize_cookie_domain(k + 1, nullptr);
	async_synchronize_full_domain(&registered);
	async_synchronize_cookie(k + 1);
	run_all();
	async_synchronize_full_domain(&exclusive);

	async_cookie_t r = async_schedule_domain(note_fn, &s[1], &registered);
	// The default domain holds nothing of it.
	async_synchronize_cookie(r + 1);
	run_all();
	async_synchronize_full();
	EXPECT_EQ(s[0].calls + s[1].calls, 2);
}

void check_current(void *data, async_cookie_t)
{
	*static_cast<bool *>(data) = current_is_async();
}

struct other_rec {
	work_item work;
	bool result;
};

void other_item(work_item *work)
{
	container_of(work, &other_rec::work)->result = current_is_async();
}

// Only a worker running an asynchronous call is one.
TEST(Async, CurrentIsAsync)
{
	start();
	bool in_call = false;
	other_rec other = {};

	EXPECT_FALSE(current_is_async());
	async_schedule(check_current, &in_call);
	run_all();
	EXPECT_TRUE(in_call);
	other.result = true;
	INIT_WORK(&other.work, other_item);
	run_as_worker(&other.work);
	EXPECT_FALSE(other.result);
}

}
