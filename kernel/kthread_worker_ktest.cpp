// Kernel-thread workers on the running board: queue order, flushing and
// cancelling a record while it runs, delayed records, and destruction.
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>

namespace {

// Long enough for any wait that should end to end on a loaded host.
constexpr unsigned long TIMEOUT = 10 * HZ;

// A record that notes the order in which it ran and may block until released.
struct rec {
	kthread_delayed_work dw;
	int id;
	int runs;
	bool block;
	completion started;
	completion release;
	bool done;			// set as the callback returns
};

int order[16];
int order_len;

void rec_fn(kthread_work *work)
{
	auto *r = container_of(container_of(work, &kthread_delayed_work::work), &rec::dw);

	r->runs++;
	if (order_len < static_cast<int>(ARRAY_SIZE(order)))
		order[order_len++] = r->id;
	complete(&r->started);
	if (r->block)
		wait_for_completion(&r->release);
	WRITE_ONCE(r->done, true);
}

void rec_init(rec *r, int id, bool block = false)
{
	*r = {};
	kthread_init_delayed_work(&r->dw, rec_fn);
	r->id = id;
	r->block = block;
	init_completion(&r->started);
	init_completion(&r->release);
}

kthread_worker *start_worker()
{
	order_len = 0;
	kthread_worker *w = kthread_create_worker(0, "ktest-kw");
	if (!IS_ERR(w))
		wake_up_process(w->task);
	return w;
}

// Runs fn(arg) on a thread of its own and says when it returned.
struct helper {
	void (*fn)(helper *h);
	rec *r;
	kthread_worker *worker;
	bool result;
	bool done_at_return;		// r->done when fn came back
	completion finished;
};

int helper_thread(void *arg)
{
	auto *h = static_cast<helper *>(arg);

	h->fn(h);
	h->done_at_return = READ_ONCE(h->r->done);
	complete(&h->finished);
	return 0;
}

bool start_helper(helper *h, void (*fn)(helper *), rec *r, kthread_worker *w)
{
	h->fn = fn;
	h->r = r;
	h->worker = w;
	init_completion(&h->finished);
	return !IS_ERR(kthread_run(helper_thread, h, "ktest-kwh"));
}

// Records run one at a time in queue order; a queued record cannot be queued
// again; delay 0 queues at once.
void queue_order()
{
	kthread_worker *w = start_worker();
	KTEST_ASSERT(!IS_ERR(w));
	rec blocker, r[3];

	rec_init(&blocker, 0, true);
	for (int i = 0; i < 3; i++)
		rec_init(&r[i], i + 1);
	KTEST_EXPECT(kthread_queue_work(w, &blocker.dw.work));
	KTEST_EXPECT(wait_for_completion_timeout(&blocker.started, TIMEOUT));
	KTEST_EXPECT(kthread_queue_work(w, &r[0].dw.work));
	KTEST_EXPECT(kthread_queue_delayed_work(w, &r[1].dw, 0));
	KTEST_EXPECT(kthread_queue_work(w, &r[2].dw.work));
	// Already queued: refused, and its place stays.
	KTEST_EXPECT(!kthread_queue_work(w, &r[0].dw.work));
	KTEST_EXPECT(!kthread_queue_delayed_work(w, &r[0].dw, 0));
	complete(&blocker.release);
	kthread_flush_worker(w);
	KTEST_EXPECT_EQ(order_len, 4);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_EQ(order[i], i);
	for (rec &x : r)
		KTEST_EXPECT_EQ(x.runs, 1);
	// A record that ran may be queued again.
	KTEST_EXPECT(kthread_queue_work(w, &r[0].dw.work));
	kthread_flush_work(&r[0].dw.work);
	KTEST_EXPECT_EQ(r[0].runs, 2);
	kthread_destroy_worker(w);
}

void flush_fn(helper *h) { kthread_flush_work(&h->r->dw.work); }

// Flushing a running record waits for that run only: the flush goes ahead
// of a record queued earlier, which here stays blocked until the flush is
// back, so a flush queued behind it would never return.
void flush_running()
{
	kthread_worker *w = start_worker();
	KTEST_ASSERT(!IS_ERR(w));
	rec a, b;
	helper h;

	rec_init(&a, 1, true);
	rec_init(&b, 2, true);
	// Never queued: nothing to wait for.
	kthread_flush_work(&a.dw.work);
	KTEST_EXPECT(kthread_queue_work(w, &a.dw.work));
	KTEST_EXPECT(wait_for_completion_timeout(&a.started, TIMEOUT));
	KTEST_EXPECT(kthread_queue_work(w, &b.dw.work));
	KTEST_ASSERT(start_helper(&h, flush_fn, &a, w));
	// The flush has placed its record at the head, ahead of b.
	for (unsigned long end = jiffies + TIMEOUT; READ_ONCE(w->work_list.next) == &b.dw.work.link;) {
		if (time_after(jiffies, end))
			break;
		msleep(1);
	}
	KTEST_EXPECT(!completion_done(&h.finished));
	complete(&a.release);
	KTEST_EXPECT(wait_for_completion_timeout(&h.finished, TIMEOUT));
	KTEST_EXPECT(h.done_at_return);
	complete(&b.release);
	kthread_flush_worker(w);
	KTEST_EXPECT_EQ(b.runs, 1);
	// Idle again: returns at once.
	kthread_flush_work(&a.dw.work);
	kthread_destroy_worker(w);
}

void cancel_fn(helper *h) { h->result = kthread_cancel_work_sync(&h->r->dw.work); }

// Cancelling a running record from another thread: false (it was not
// pending), back only after the callback, and nobody may queue it meanwhile.
// Cancelling a queued one: true, and it never runs.
void cancel_running()
{
	kthread_worker *w = start_worker();
	KTEST_ASSERT(!IS_ERR(w));
	rec a, c;
	helper h;

	rec_init(&a, 1, true);
	rec_init(&c, 2);
	KTEST_EXPECT(!kthread_cancel_work_sync(&c.dw.work));
	KTEST_EXPECT(kthread_queue_work(w, &a.dw.work));
	KTEST_EXPECT(wait_for_completion_timeout(&a.started, TIMEOUT));
	KTEST_EXPECT(kthread_queue_work(w, &c.dw.work));
	KTEST_EXPECT(kthread_cancel_work_sync(&c.dw.work));
	KTEST_EXPECT(!kthread_cancel_work_sync(&c.dw.work));

	KTEST_ASSERT(start_helper(&h, cancel_fn, &a, w));
	for (unsigned long end = jiffies + TIMEOUT; !READ_ONCE(a.dw.work.canceling);) {
		if (time_after(jiffies, end))
			break;
		msleep(1);
	}
	KTEST_EXPECT_EQ(READ_ONCE(a.dw.work.canceling), 1);
	KTEST_EXPECT(!kthread_queue_work(w, &a.dw.work));
	KTEST_EXPECT(!completion_done(&h.finished));
	complete(&a.release);
	KTEST_EXPECT(wait_for_completion_timeout(&h.finished, TIMEOUT));
	KTEST_EXPECT(!h.result);
	KTEST_EXPECT(h.done_at_return);
	KTEST_EXPECT_EQ(a.dw.work.canceling, 0);
	kthread_flush_worker(w);
	KTEST_EXPECT_EQ(a.runs, 1);
	KTEST_EXPECT_EQ(c.runs, 0);
	kthread_destroy_worker(w);
}

// Delayed records: armed, re-armed, cancelled before their timer.
void delayed()
{
	kthread_worker *w = start_worker();
	KTEST_ASSERT(!IS_ERR(w));
	rec a, b;

	rec_init(&a, 1);
	rec_init(&b, 2);
	// Never queued: false, and armed.
	KTEST_EXPECT(!kthread_mod_delayed_work(w, &a.dw, HZ));
	KTEST_EXPECT(timer_pending(&a.dw.timer));
	KTEST_EXPECT(!kthread_queue_delayed_work(w, &a.dw, 1));
	KTEST_EXPECT(!completion_done(&a.started));
	KTEST_EXPECT(wait_for_completion_timeout(&a.started, TIMEOUT));
	kthread_flush_worker(w);
	KTEST_EXPECT_EQ(a.runs, 1);

	// Pending on its timer: re-arming says so; cancelling takes it off for good.
	KTEST_EXPECT(kthread_queue_delayed_work(w, &b.dw, 5 * HZ));
	KTEST_EXPECT(kthread_mod_delayed_work(w, &b.dw, 10 * HZ));
	KTEST_EXPECT(time_after(b.dw.timer.expires, jiffies + 5 * HZ));
	// A delayed record is not waited for by a flush.
	kthread_flush_work(&b.dw.work);
	KTEST_EXPECT(kthread_cancel_delayed_work_sync(&b.dw));
	KTEST_EXPECT(!timer_pending(&b.dw.timer));
	KTEST_EXPECT(list_empty(&w->delayed_work_list));
	KTEST_EXPECT(!kthread_cancel_delayed_work_sync(&b.dw));
	// Re-armed to 0 from its timer: runs at once.
	KTEST_EXPECT(kthread_queue_delayed_work(w, &b.dw, 5 * HZ));
	KTEST_EXPECT(kthread_mod_delayed_work(w, &b.dw, 0));
	KTEST_EXPECT(!timer_pending(&b.dw.timer));
	kthread_flush_worker(w);
	KTEST_EXPECT_EQ(b.runs, 1);
	kthread_destroy_worker(w);
}

void destroy_fn(helper *h) { kthread_destroy_worker(h->worker); }

// Destroying a worker runs every record queued before the call.
void destroy_runs_queued()
{
	kthread_worker *w = start_worker();
	KTEST_ASSERT(!IS_ERR(w));
	task_struct *task = w->task;
	rec blocker, r[3];
	helper h;

	rec_init(&blocker, 0, true);
	for (int i = 0; i < 3; i++)
		rec_init(&r[i], i + 1);
	get_task_struct(task);
	KTEST_EXPECT(kthread_queue_work(w, &blocker.dw.work));
	KTEST_EXPECT(wait_for_completion_timeout(&blocker.started, TIMEOUT));
	for (rec &x : r)
		KTEST_EXPECT(kthread_queue_work(w, &x.dw.work));
	KTEST_ASSERT(start_helper(&h, destroy_fn, &blocker, w));
	// The destroy's flush record is queued behind the three.
	for (unsigned long end = jiffies + TIMEOUT; READ_ONCE(w->work_list.prev) == &r[2].dw.work.link;) {
		if (time_after(jiffies, end))
			break;
		msleep(1);
	}
	KTEST_EXPECT(!completion_done(&h.finished));
	complete(&blocker.release);
	KTEST_EXPECT(wait_for_completion_timeout(&h.finished, TIMEOUT));
	KTEST_EXPECT_EQ(order_len, 4);
	for (int i = 0; i < order_len; i++)
		KTEST_EXPECT_EQ(order[i], i);
	// The thread is gone with the worker.
	KTEST_EXPECT(READ_ONCE(task->flags) & TASK_EXITING);
	put_task_struct(task);
}

}

KTEST_SUITE(kthread_worker, "workqueue",
	{ "kthread_worker_queue_order", queue_order },
	{ "kthread_worker_flush_running", flush_running },
	{ "kthread_worker_cancel_running", cancel_running },
	{ "kthread_worker_delayed", delayed },
	{ "kthread_worker_destroy_runs_queued", destroy_runs_queued },
);
