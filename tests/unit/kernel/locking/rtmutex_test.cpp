// Priority-inheritance mutexes driven through the proxy operations, which
// block any task on a lock without it sleeping: waiter order, the owner's
// priority along a chain, deadlock detection in a full walk, the depth limit
// and its report, and the trylock steal rule. The scheduler's priority change
// is this file's: it applies the donor's priority as the scheduler does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/rtmutex.h>
#include <vorna/sched.h>
#include <vorna/sysctl.h>

#include "kernel/locking/internals.h"

void rt_mutex_setprio(task_struct *p, task_struct *donor)
{
	int prio = p->base_prio;

	if (donor && donor->prio < prio)
		prio = donor->prio;
	p->boost_donor = donor;
	p->prio = prio;
}

void rt_mutex_pre_schedule() {}
void rt_mutex_schedule() {}
void rt_mutex_post_schedule() {}
void rt_mutex_futex_pre_schedule() {}
void rt_mutex_futex_post_schedule() {}
int task_pid_nr(task_struct *p) { return p->tid; }
int proc_dointvec(const ctl_table *, int, void *, size_t *, loff_t *) { return -ENOSYS; }
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}

namespace {

struct task {
	thread_info ti{};
	task_struct t{};
	rt_mutex_waiter w;

	task(int prio, int tid, u64 deadline = 0)
	{
		ti.task = &t;
		t.stack = &ti;
		t.prio = t.base_prio = prio;
		t.dl.deadline = deadline;
		t.tid = tid;
		snprintf(t.comm, sizeof(t.comm), "t%d", tid);
		rt_mutex_init_waiter(&w);
	}
};

class RtMutexTest : public testing::Test {
protected:
	void SetUp() override
	{
		me.ti.task = &me.t;
		test_set_current(&me.ti);
		saved_depth = max_lock_depth;
		test_log_clear();
	}
	void TearDown() override
	{
		max_lock_depth = saved_depth;
		test_set_current(nullptr);
	}

	task *make(int prio, u64 deadline = 0)
	{
		tasks.push_back(std::make_unique<task>(prio, int(tasks.size()) + 1, deadline));
		return tasks.back().get();
	}

	std::unique_ptr<rt_mutex> make_lock(task *owner)
	{
		auto l = std::make_unique<rt_mutex>();
		if (owner)
			rt_mutex_init_proxy_locked(l.get(), &owner->t);
		else
			rt_mutex_init(l.get());
		return l;
	}

	// Owners c[0] .. c[n-1], c[i] blocked on the lock of c[i+1].
	void chain(int n, int prio = 120)
	{
		for (int i = 0; i < n; i++) {
			links.push_back(make(prio));
			locks.push_back(make_lock(links.back()));
		}
		for (int i = n - 2; i >= 0; i--)
			ASSERT_EQ(rt_mutex_start_proxy_lock(locks[i + 1].get(), &links[i]->w, &links[i]->t), 0);
	}

	bool chain_at(int prio)
	{
		for (task *t : links)
			if (t->t.prio != prio)
				return false;
		return true;
	}

	int count(const char *text)
	{
		int n = 0;
		for (const char *p = test_log_text(); (p = strstr(p, text)); p++)
			n++;
		return n;
	}

	task me{120, 999};
	int saved_depth;
	std::vector<std::unique_ptr<task>> tasks;
	std::vector<task *> links;
	std::vector<std::unique_ptr<rt_mutex>> locks;
};

task_struct *top_task(rt_mutex *l)
{
	rb_node *n = rb_first_cached(&l->waiters);
	return n ? container_of(container_of(n, &rt_waiter_node::entry), &rt_mutex_waiter::tree)->task
		 : nullptr;
}


}

TEST_F(RtMutexTest, WaitersQueueByPriorityThenDeadlineThenArrival)
{
	task *owner = make(120);
	auto l = make_lock(owner);
	// Normal tasks of any nice count alike; equal keys queue in arrival order.
	task *n1 = make(130), *n2 = make(110), *rt50 = make(50), *rt10 = make(10), *rt50b = make(50);
	task *dl_late = make(-1, 2000), *dl_early = make(-1, 1000);
	for (task *t : {n1, n2, rt50, rt10, rt50b, dl_late, dl_early})
		ASSERT_EQ(rt_mutex_start_proxy_lock(l.get(), &t->w, &t->t), 0);

	// The owner runs at its top waiter's priority.
	EXPECT_EQ(owner->t.boost_donor, &dl_early->t);
	EXPECT_EQ(owner->t.prio, -1);
	std::vector<task_struct *> want = {&dl_early->t, &dl_late->t, &rt10->t, &rt50->t,
					   &rt50b->t, &n1->t, &n2->t};
	std::vector<task_struct *> got;
	for (rb_node *n = rb_first_cached(&l->waiters); n; n = rb_next(n))
		got.push_back(container_of(container_of(n, &rt_waiter_node::entry), &rt_mutex_waiter::tree)->task);
	EXPECT_EQ(got, want);
}

TEST_F(RtMutexTest, BoostTravelsTheChainAndLeavesWithTheWaiter)
{
	chain(3);
	task *f = make(10);
	ASSERT_EQ(rt_mutex_start_proxy_lock(locks[0].get(), &f->w, &f->t), 0);
	EXPECT_TRUE(chain_at(10));
	EXPECT_EQ(links[2]->t.boost_donor, &links[1]->t);

	// A priority change of the top task is carried along by rt_mutex_adjust_pi.
	f->t.prio = 5;
	rt_mutex_adjust_pi(&f->t);
	EXPECT_TRUE(chain_at(5));

	// The waiter gives up: every owner drops back.
	test_set_current(&f->ti);
	EXPECT_TRUE(rt_mutex_cleanup_proxy_lock(locks[0].get(), &f->w));
	EXPECT_TRUE(chain_at(120));
	EXPECT_EQ(f->t.blocked_on_waiter, nullptr);
}

// Full walks see a cycle even among equal priorities.
TEST_F(RtMutexTest, CycleOfOwnersIsEdeadlk)
{
	task *a = make(120), *b = make(120);
	auto l1 = make_lock(a), l2 = make_lock(b);

	ASSERT_EQ(rt_mutex_start_proxy_lock(l2.get(), &a->w, &a->t), 0);
	EXPECT_EQ(rt_mutex_start_proxy_lock(l1.get(), &b->w, &b->t), -EDEADLK);
	// B's waiter is gone again; A still waits for L2.
	EXPECT_EQ(b->t.blocked_on_waiter, nullptr);
	EXPECT_EQ(top_task(l1.get()), nullptr);
	EXPECT_EQ(top_task(l2.get()), &a->t);
	// Blocking on a lock the task owns.
	EXPECT_EQ(rt_mutex_start_proxy_lock(l2.get(), &b->w, &b->t), -EDEADLK);
}

// 1025 owners blocked one behind the other and the holder of the last lock:
// a walk from a new waiter at the head needs 1025 steps, beyond the default
// limit of 1024. The report comes once per limit value.
TEST_F(RtMutexTest, DepthLimitReportedOncePerLimit)
{
	EXPECT_EQ(max_lock_depth, 1024);
	chain(1026);
	task *f = make(10), *g = make(10), *h = make(10);

	EXPECT_EQ(rt_mutex_start_proxy_lock(locks[0].get(), &f->w, &f->t), -EDEADLK);
	EXPECT_EQ(count("Maximum lock depth 1024 reached task: t1027 (1027)\n"), 1);
	EXPECT_TRUE(chain_at(120));
	EXPECT_EQ(rt_mutex_start_proxy_lock(locks[0].get(), &g->w, &g->t), -EDEADLK);
	EXPECT_EQ(count("Maximum lock depth"), 1);

	max_lock_depth = 3;
	EXPECT_EQ(rt_mutex_start_proxy_lock(locks[1020].get(), &h->w, &h->t), -EDEADLK);
	EXPECT_EQ(count("Maximum lock depth 3 reached task: t1029 (1029)\n"), 1);
	EXPECT_TRUE(chain_at(120));
	// Within the limit: the walk goes through.
	EXPECT_EQ(rt_mutex_start_proxy_lock(locks[1023].get(), &h->w, &h->t), 0);
	EXPECT_EQ(links[1025]->t.prio, 10);
}

// A trylock takes a released lock from its queued waiters only when more
// urgent than the top one.
TEST_F(RtMutexTest, TrylockStealsOnlyWhenMoreUrgent)
{
	struct row {
		int waiter, taker;
		int taken;
	} rows[] = {
		{120, 120, 0}, {120, 139, 0}, {120, 99, 1}, {50, 50, 0}, {50, 49, 1}, {50, 51, 0},
	};
	for (const row &r : rows) {
		task *owner = make(120), *w = make(r.waiter);
		auto l = make_lock(owner);
		ASSERT_EQ(rt_mutex_start_proxy_lock(l.get(), &w->w, &w->t), 0);
		// Released for the waiter: the owner word is the bare waiters bit.
		rt_mutex_proxy_unlock(l.get());
		EXPECT_EQ(atomic_long_read(&l->owner), long(RT_MUTEX_HAS_WAITERS));
		me.t.prio = r.taker;
		EXPECT_EQ(rt_mutex_trylock(l.get()), r.taken) << r.waiter << " vs " << r.taker;
		if (r.taken) {
			EXPECT_EQ(atomic_long_read(&l->owner), long(reinterpret_cast<unsigned long>(&me.t) | 1));
			// Unlocked with the waiter still queued: the bare bit again.
			rt_mutex_unlock(l.get());
		}
		EXPECT_EQ(atomic_long_read(&l->owner), long(RT_MUTEX_HAS_WAITERS));
		{
			// The waiter's own attempt takes the free lock.
			test_set_current(&w->ti);
			EXPECT_FALSE(rt_mutex_cleanup_proxy_lock(l.get(), &w->w));
			EXPECT_EQ(rt_mutex_owner(l.get()), &w->t);
			EXPECT_EQ(atomic_long_read(&l->owner), long(reinterpret_cast<unsigned long>(&w->t)));
			test_set_current(&me.ti);
		}
	}
}

TEST_F(RtMutexTest, FastPathsAndStaleWaitersBit)
{
	DEFINE_RT_MUTEX(l);

	ASSERT_EQ(rt_mutex_lock(&l), 0);
	EXPECT_EQ(rt_mutex_owner(&l), &me.t);
	EXPECT_EQ(rt_mutex_lock(&l), -EDEADLK);
	// The failed attempt left no waiter and no bit behind.
	EXPECT_EQ(atomic_long_read(&l.owner), long(reinterpret_cast<unsigned long>(&me.t)));
	rt_mutex_unlock(&l);
	EXPECT_EQ(atomic_long_read(&l.owner), 0);
	EXPECT_EQ(rt_mutex_trylock(&l), 1);
	// A waiters bit with no waiter: the unlock clears it on its slow path.
	__atomic_fetch_or(&l.owner.counter, 1, __ATOMIC_RELAXED);
	rt_mutex_unlock(&l);
	EXPECT_EQ(atomic_long_read(&l.owner), 0);
}
