// The sleepable-RCU grace period on two simulated processors: the test runs
// the domain's grace-period work and callback work itself, one pass at a
// time, and moves one thread between the processors.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/moduleparam.h>
#include <vorna/preempt.h>
#include <vorna/srcu.h>
#include <vorna/timekeeping.h>

#include "kernel/rcu/internals.h"
#include "tests/unit/kernel/locking/lock_threads.h"

cpumask __cpu_possible_mask = { { 3 } };
// The domain's parameters are only read here.
const param_operations param_ops_int{}, param_ops_ulong{};

namespace {

delayed_work *gp_work;		// the last grace-period work queued
work_item *cb_work[2];		// callback work asked for, per processor

}

// The queues and timers of the domain record what was asked; the test runs it.
workqueue *rcu_gp_wq = reinterpret_cast<workqueue *>(&gp_work);
bool queue_delayed_work_on(int, workqueue *, delayed_work *dwork, unsigned long)
{
	gp_work = dwork;
	return true;
}
bool queue_work_on(int cpu, workqueue *, work_item *work)
{
	cb_work[cpu] = work;
	return true;
}
void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags, const char *,
		    lock_class_key *)
{
	timer->callback = callback;
	timer->flags = flags;
}
int timer_reduce(timer_list *timer, unsigned long)
{
	timer->callback(timer);
	return 0;
}
int timer_delete_sync(timer_list *) { return 0; }
bool flush_work(work_item *) { return false; }
bool flush_delayed_work(delayed_work *) { return false; }
u64 ktime_get_mono_fast_ns() { return 1000000; }
void __udelay(unsigned long) {}
void __local_bh_enable_ip(unsigned long, unsigned int cnt) { __preempt_count_sub(cnt); }
void delayed_work_timer_fn(timer_list *) {}
bool in_nmi() { return false; }
int rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
bool rcu_gp_is_expedited() { return false; }
bool rcu_gp_is_normal() { return true; }
void synchronize_rcu_expedited() { synchronize_rcu(); }
void wakeme_after_rcu(rcu_head *) {}

namespace {

int cb_runs;
void note_cb(rcu_head *) { cb_runs++; }

class SrcuFlipTest : public testing::Test {
protected:
	void SetUp() override
	{
		cpu[0].enter();
		jiffies = 1000;
		gp_work = nullptr;
		cb_work[0] = cb_work[1] = nullptr;
		cb_runs = 0;
		srcu_init();	// grace periods go to the queue, not the boot list
		ASSERT_EQ(init_srcu_struct(&d), 0);
	}
	void TearDown() override
	{
		cpu[0].enter();
		cleanup_srcu_struct(&d);
		EXPECT_EQ(d.srcu_sup, nullptr);
		test_set_current(nullptr);
	}

	// One pass of the grace-period work, as the queue would run it.
	void run_gp_work()
	{
		ASSERT_NE(gp_work, nullptr);
		delayed_work *w = gp_work;
		gp_work = nullptr;
		w->work.func(&w->work);
	}
	void run_cb_work()
	{
		for (work_item *&w : cb_work)
			if (w) {
				work_item *x = w;
				w = nullptr;
				x->func(x);
			}
	}
	int slot() { return d.srcu_ctrp == &d.sda->srcu_ctrs[0] ? 0 : 1; }
	int phase() { return rcu_seq_state(d.srcu_sup->srcu_gp_seq); }

	test_cpu cpu[2] = {test_cpu(0), test_cpu(1)};
	srcu_struct d;
};

}

// For each starting slot: a reader takes the current slot on CPU 0 before the
// grace period; the first pass flips new readers to the other slot and stops
// at the second scan; a reader arriving after the flip does not hold it up;
// the old reader leaving on CPU 1 lets the next pass end it.
TEST_F(SrcuFlipTest, ReaderAcrossFlipHoldsGracePeriod)
{
	rcu_head cb;

	for (int start = 0; start < 2; start++) {
		SCOPED_TRACE(testing::Message() << "starting slot " << start);
		cpu[0].enter();
		ASSERT_EQ(slot(), start);
		int old_idx = srcu_read_lock(&d);
		EXPECT_EQ(old_idx, start);
		unsigned long cookie = get_state_synchronize_srcu(&d);
		call_srcu(&d, &cb, note_cb);
		EXPECT_EQ(phase(), 1);

		run_gp_work();
		EXPECT_EQ(slot(), 1 - start);
		EXPECT_EQ(phase(), 2);
		EXPECT_FALSE(poll_state_synchronize_srcu(&d, cookie));
		ASSERT_NE(gp_work, nullptr);	// rescheduled to look again

		int new_idx = srcu_read_lock(&d);
		EXPECT_EQ(new_idx, 1 - start);
		// Still held: nothing changed for the old slot.
		run_gp_work();
		EXPECT_EQ(phase(), 2);

		cpu[1].enter();
		srcu_read_unlock(&d, old_idx);
		// Only the sums balance: CPU 0 counted the lock, CPU 1 the unlock.
		EXPECT_EQ(per_cpu_ptr(d.sda, 0)->srcu_ctrs[start].srcu_locks -
				  per_cpu_ptr(d.sda, 0)->srcu_ctrs[start].srcu_unlocks, 1);
		EXPECT_EQ(cb_runs, start);
		run_gp_work();
		EXPECT_EQ(phase(), 0);
		EXPECT_TRUE(poll_state_synchronize_srcu(&d, cookie));
		EXPECT_EQ(slot(), 1 - start);

		// The callback waited on the boot processor's list for this end.
		EXPECT_EQ(cb_runs, start);
		run_cb_work();
		EXPECT_EQ(cb_runs, start + 1);
		cpu[0].enter();
		srcu_read_unlock(&d, new_idx);
		EXPECT_EQ(gp_work, nullptr);	// nothing more requested
	}
}

// A reader that took the slot not in use (before an earlier flip finished
// with it) keeps the first scan from flipping.
TEST_F(SrcuFlipTest, ReaderOnInactiveSlotBlocksFlip)
{
	// It read the slot pointer while it still named slot 1.
	d.srcu_ctrp = &d.sda->srcu_ctrs[1];
	int idx = srcu_read_lock(&d);
	d.srcu_ctrp = &d.sda->srcu_ctrs[0];
	EXPECT_EQ(idx, 1);

	unsigned long cookie = start_poll_synchronize_srcu(&d);
	run_gp_work();
	EXPECT_EQ(phase(), 1);
	EXPECT_EQ(slot(), 0);
	srcu_read_unlock(&d, idx);
	run_gp_work();
	EXPECT_EQ(phase(), 0);
	EXPECT_TRUE(poll_state_synchronize_srcu(&d, cookie));
}
