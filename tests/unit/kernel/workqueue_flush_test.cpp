// Flushing a whole queue: flushers take colours in order, the first flusher's
// role passes on as colours drain, and flushers beyond the sixteen colours
// wait on the overflow list. Items are simulated by their in-flight counts on
// three pool workqueues (two sharing a pool); a flusher "wakes" when the test
// sees its completion done, as its thread would.
#include <gtest/gtest.h>

#include "kernel/workqueue_internal.h"

bool wq_online = true;
void pwq_lock(pool_workqueue *pwq) { raw_spin_lock_irq(&pwq->pool->lock); }
void pwq_unlock(pool_workqueue *pwq) { raw_spin_unlock_irq(&pwq->pool->lock); }
void wq_check_flush_dependency(workqueue *) {}

namespace {

struct sim {
	worker_pool pools[2] = {};
	pool_workqueue pwqs[3] = {};
	workqueue wq = {};

	sim()
	{
		mutex_init(&wq.mutex);
		INIT_LIST_HEAD(&wq.pwqs);
		INIT_LIST_HEAD(&wq.flusher_queue);
		INIT_LIST_HEAD(&wq.flusher_overflow);
		for (worker_pool &p : pools)
			raw_spin_lock_init(&p.lock);
		for (int i = 0; i < 3; i++) {
			pool_workqueue *pwq = &pwqs[i];
			pwq->pool = &pools[i == 2];
			pwq->wq = &wq;
			pwq->flush_color = -1;
			list_add_tail(&pwq->pwqs_node, &wq.pwqs);
		}
	}

	// An item queued on pwq i: the colour it carries.
	int queue(int i)
	{
		pool_workqueue *pwq = &pwqs[i];
		pwq_lock(pwq);
		int color = pwq->work_color;
		pwq->nr_in_flight[color]++;
		pwq_unlock(pwq);
		return color;
	}

	void finish(int i, int color)
	{
		pwq_lock(&pwqs[i]);
		pwq_dec_flush_color(&pwqs[i], color);
		pwq_unlock(&pwqs[i]);
	}
};

struct flusher {
	wq_flusher f;
	bool waiting = false;
	bool returned = false;

	flusher()
	{
		INIT_LIST_HEAD(&f.list);
		f.flush_color = -1;
		init_completion(&f.done);
	}
	void start(workqueue *wq) { waiting = wq_flusher_start(wq, &f); returned = !waiting; }
	// The flusher's thread once its completion came: true if it returned now.
	bool wake(workqueue *wq)
	{
		if (returned || !completion_done(&f.done))
			return false;
		try_wait_for_completion(&f.done);
		wq_flusher_finish(wq, &f);
		returned = true;
		return true;
	}
};

}

TEST(WorkqueueFlush, NothingInFlightReturnsAtOnce)
{
	sim s;
	flusher f;

	f.start(&s.wq);
	EXPECT_TRUE(f.returned);
	EXPECT_EQ(s.wq.work_color, 1);
	EXPECT_EQ(s.wq.flush_color, 1);
	EXPECT_EQ(s.wq.first_flusher, nullptr);
	for (pool_workqueue &pwq : s.pwqs)
		EXPECT_EQ(pwq.work_color, 1);
}

// Each flusher waits for the items queued before it, on every pool
// workqueue; a colour drained early completes its flusher when its turn comes.
TEST(WorkqueueFlush, CascadeInColourOrder)
{
	sim s;
	flusher f1, f2, f3;

	int a = s.queue(0);
	f1.start(&s.wq);
	int b = s.queue(2);
	f2.start(&s.wq);
	int c = s.queue(1);
	int d = s.queue(2);
	f3.start(&s.wq);
	EXPECT_EQ(a, 0);
	EXPECT_EQ(b, 1);
	EXPECT_EQ(c, 2);
	EXPECT_EQ(d, 2);
	EXPECT_TRUE(f1.waiting && f2.waiting && f3.waiting);
	EXPECT_EQ(s.wq.first_flusher, &f1.f);

	s.finish(2, b);	// f2's colour drains before f1's
	EXPECT_FALSE(f1.wake(&s.wq) || f2.wake(&s.wq) || f3.wake(&s.wq));
	s.finish(0, a);
	EXPECT_TRUE(f1.wake(&s.wq));
	// f1 handed on: f2's colour was already empty, f3 becomes the first.
	EXPECT_TRUE(f2.wake(&s.wq));
	EXPECT_FALSE(f3.wake(&s.wq));
	EXPECT_EQ(s.wq.first_flusher, &f3.f);
	s.finish(1, c);
	EXPECT_FALSE(f3.wake(&s.wq));
	s.finish(2, d);
	EXPECT_TRUE(f3.wake(&s.wq));
	EXPECT_EQ(s.wq.first_flusher, nullptr);
	EXPECT_EQ(s.wq.flush_color, s.wq.work_color);
	EXPECT_TRUE(list_empty(&s.wq.flusher_queue));
}

// Seventeen flushers, each after an item of its own: the sixteenth and
// seventeenth find every colour taken and wait on the overflow list. Items
// finish in queue order; no flusher returns before its item finished, and
// all return once all items did.
TEST(WorkqueueFlush, OverflowWaitsForItsItems)
{
	constexpr int N = 17;
	sim s;
	flusher fl[N];
	int color[N];
	bool finished[N] = {};
	bool finished_at_return[N] = {};

	for (int i = 0; i < N; i++) {
		color[i] = s.queue(i % 3);
		fl[i].start(&s.wq);
		EXPECT_TRUE(fl[i].waiting) << i;
	}
	int overflowed = 0;
	for (wq_flusher *f : list_entries<&wq_flusher::list>(&s.wq.flusher_overflow)) {
		(void)f;
		overflowed++;
	}
	EXPECT_EQ(overflowed, 2);
	EXPECT_EQ(color[15], 15);
	EXPECT_EQ(color[16], 15);

	for (int i = 0; i < N; i++) {
		s.finish(i % 3, color[i]);
		finished[i] = true;
		for (bool woke = true; woke;) {
			woke = false;
			for (int j = 0; j < N; j++) {
				if (fl[j].wake(&s.wq)) {
					finished_at_return[j] = finished[j];
					woke = true;
				}
			}
		}
	}
	for (int i = 0; i < N; i++) {
		EXPECT_TRUE(fl[i].returned) << i;
		EXPECT_TRUE(finished_at_return[i]) << i;
	}
	EXPECT_EQ(s.wq.first_flusher, nullptr);
	EXPECT_TRUE(list_empty(&s.wq.flusher_queue));
	EXPECT_TRUE(list_empty(&s.wq.flusher_overflow));
	EXPECT_EQ(s.wq.flush_color, s.wq.work_color);
	for (pool_workqueue &pwq : s.pwqs)
		for (int n : pwq.nr_in_flight)
			EXPECT_EQ(n, 0);
}
