// The real-time class on the running board: preemption of a fair task, queue
// order among equals, round-robin slices, the runtime limit, priority
// inheritance and the bandwidth sysctls. Part of the "sched_policy" selection.
// Every thread here is bound to the test's own processor, where the test
// (a fair task) holds the processor until it reaches a scheduling point.
#include "ktest_runtime.h"
#include "sched.h"

#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>
#include <vorna/timekeeping.h>

namespace {

// The policy and real-time priority of a task, through the change bracket
// (what the scheduling calls do, without their checks).
void set_policy(task_struct *p, unsigned int policy, unsigned int rt_priority)
{
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);

	update_rq_clock(rq);
	const scheduling_class *prev_class = p->class_ops;
	int oldprio = p->prio;
	class_change_ctx *ctx = sched_change_begin(p, DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK);

	p->policy = policy;
	p->rt_priority = rt_priority;
	p->base_prio = policy == SCHED_FIFO || policy == SCHED_RR ? MAX_RT_PRIO - 1 - int(rt_priority)
								   : p->nice_prio;
	p->prio = p->base_prio;
	p->class_ops = __setscheduler_class(int(policy), p->prio);
	check_class_changing(rq, p, prev_class);
	sched_change_end(ctx);
	check_class_changed(rq, p, prev_class, oldprio);
	task_rq_unlock(rq, p, &rf);
}

task_struct *bound_thread(int (*fn)(void *), void *arg, const char *name, unsigned int policy,
			  unsigned int rt_priority)
{
	task_struct *p = kthread_create_on_node(fn, arg, -1, "%s", name);

	if (IS_ERR(p))
		return p;
	kthread_bind(p, smp_processor_id());
	set_policy(p, policy, rt_priority);
	return p;
}

void boost(task_struct *p, task_struct *donor)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&p->prio_lock, flags);
	rt_mutex_setprio(p, donor);
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
}

// Threads append their number here when they first run, then sleep.
int run_order[4];
int run_count;

int record_and_sleep(void *arg)
{
	int n = __atomic_fetch_add(&run_count, 1, __ATOMIC_RELAXED);

	if (n < int(ARRAY_SIZE(run_order)))
		run_order[n] = int(reinterpret_cast<uintptr_t>(arg));
	return ktest_sleep_until_stopped();
}

void reset_order()
{
	run_count = 0;
	for (int &n : run_order)
		n = -1;
}

void stop_all(task_struct **t, int n)
{
	for (int i = 0; i < n; i++)
		kthread_stop(t[i]);
}

bool resched_pending()
{
	return need_resched();
}

// Woken while the test (fair) runs: no preemption inside the kernel, but a
// reschedule is due and the next scheduling point hands over.
void fifo_preempts_fair_at_next_point()
{
	reset_order();
	task_struct *t = bound_thread(record_and_sleep, reinterpret_cast<void *>(1), "rt_fifo", SCHED_FIFO, 10);

	KTEST_ASSERT(!IS_ERR(t));
	KTEST_EXPECT_EQ(t->class_ops, &realtime_class_table);
	KTEST_EXPECT_EQ(t->prio, 89);
	wake_up_process(t);
	KTEST_EXPECT(resched_pending());
	KTEST_EXPECT_EQ(READ_ONCE(run_count), 0);
	cond_resched();
	KTEST_EXPECT_EQ(READ_ONCE(run_count), 1);
	kthread_stop(t);
}

// Equal priorities run in the order they were queued, whatever the order of
// creation; a more urgent one goes before them all.
void fifo_equals_run_in_queue_order()
{
	static const unsigned int prios[4] = { 20, 20, 20, 30 };
	task_struct *t[4];

	reset_order();
	for (int i = 0; i < 4; i++) {
		t[i] = bound_thread(record_and_sleep, reinterpret_cast<void *>(uintptr_t(i)), "rt_order",
				    SCHED_FIFO, prios[i]);
		KTEST_ASSERT(!IS_ERR(t[i]));
	}
	static const int wake_order[4] = { 2, 0, 1, 3 };

	for (int i : wake_order)
		wake_up_process(t[i]);
	msleep(20);
	KTEST_EXPECT_EQ(run_count, 4);
	KTEST_EXPECT_EQ(run_order[0], 3);
	KTEST_EXPECT_EQ(run_order[1], 2);
	KTEST_EXPECT_EQ(run_order[2], 0);
	KTEST_EXPECT_EQ(run_order[3], 1);
	stop_all(t, 4);
}

// Two round-robin threads of one priority spin; they take turns, each for a
// whole slice of 10 ticks of its own run time (another class may cut into a
// turn without shortening it).

struct rr_turns {
	int last;
	int n;
	bool done;
	int owner[8];
	u64 ran_at_start[8];
	completion finished;
};
rr_turns turns;

int rr_spin(void *arg)
{
	int me = int(reinterpret_cast<uintptr_t>(arg));

	while (!READ_ONCE(turns.done)) {
		if (READ_ONCE(turns.last) != me) {
			turns.owner[turns.n] = me;
			turns.ran_at_start[turns.n] = ktest_runtime_of(get_current());
			turns.last = me;
			if (++turns.n == int(ARRAY_SIZE(turns.owner))) {
				WRITE_ONCE(turns.done, true);
				complete(&turns.finished);
			}
		}
		cond_resched();
	}
	return ktest_sleep_until_stopped();
}

void fresh_rt_period();

void rr_alternates_every_10_ticks()
{
	task_struct *t[2];

	// Seven turns of 100 ms stay within one period's runtime.
	fresh_rt_period();
	turns = {};
	turns.last = -1;
	init_completion(&turns.finished);
	for (int i = 0; i < 2; i++) {
		t[i] = bound_thread(rr_spin, reinterpret_cast<void *>(uintptr_t(i)), "rt_rr", SCHED_RR, 5);
		KTEST_ASSERT(!IS_ERR(t[i]));
		KTEST_EXPECT_EQ(t[i]->class_ops->get_rr_interval(task_rq(t[i]), t[i]), 10u);
	}
	for (task_struct *p : t)
		wake_up_process(p);
	wait_for_completion(&turns.finished);
	stop_all(t, 2);

	for (int i = 1; i < turns.n; i++)
		KTEST_EXPECT(turns.owner[i] != turns.owner[i - 1]);
	// A thread's run time from one of its turns to its next is its turn:
	// 10 ticks of 10 ms (the first turn began inside a tick).
	for (int i = 3; i < turns.n; i++) {
		u64 ran = turns.ran_at_start[i] - turns.ran_at_start[i - 2];

		KTEST_EXPECT(ran >= 85000000ull);
		// A tick delayed by a loaded host lengthens a turn a little.
		KTEST_EXPECT(ran <= 125000000ull);
	}
}

// A spinning FIFO thread is held to the runtime of each period (950 of 1000
// ms); the other classes get the rest.
// The hog measures itself for three seconds, from one of its turns to
// another, with the run time another thread got meanwhile; it records its
// longest gap between two turns of its loop.
struct hog_report {
	task_struct *other;
	u64 span, ran, other_ran, longest_gap;
	completion done;
};

// The runtime limit counts per period: a measurement starts after a whole
// period without real-time work here, so that earlier cases' run time is
// forgiven and the period timer has gone quiet.
void fresh_rt_period()
{
	msleep(1100);
}

int hog(void *arg)
{
	auto *r = static_cast<hog_report *>(arg);
	task_struct *me = get_current();
	u64 start = ktime_get(), last = start, now;
	u64 ran0 = ktest_runtime_of(me), other0 = r->other ? ktest_runtime_of(r->other) : 0;

	do {
		cond_resched();
		now = ktime_get();
		if (now - last > r->longest_gap)
			r->longest_gap = now - last;
		last = now;
	} while (now - start < 3000000000ull);
	r->span = now - start;
	r->ran = ktest_runtime_of(me) - ran0;
	if (r->other)
		r->other_ran = ktest_runtime_of(r->other) - other0;
	complete(&r->done);
	return ktest_sleep_until_stopped();
}

// Runs the hog (with other, if any, already woken) while the test sleeps
// without a timer.
void run_hog(hog_report *r, task_struct *other)
{
	fresh_rt_period();
	*r = {};
	r->other = other;
	init_completion(&r->done);
	task_struct *t = bound_thread(hog, r, "rt_hog", SCHED_FIFO, 50);

	KTEST_ASSERT(!IS_ERR(t));
	wake_up_process(t);
	wait_for_completion(&r->done);
	kthread_stop(t);
	pr_info("sched: over %llu ns the FIFO thread ran %llu ns (held off %llu ns at most), the other %llu ns\n",
		r->span, r->ran, r->longest_gap, r->other_ran);
	// Three periods, the first perhaps partial and unthrottled: two or three
	// gaps of 50 ms.
	KTEST_EXPECT(r->ran * 1000 >= r->span * 930);
	KTEST_EXPECT(r->ran * 1000 <= r->span * 975);
}

// Alone on its processor (no fair task wakes there), the FIFO thread uses
// up its runtime and is held off for about 50 ms at a time.
void fifo_alone_throttled_to_950_of_1000_ms()
{
	static hog_report r;

	run_hog(&r, nullptr);
	// 50 ms, give or take the tick that notices the debt and the refill.
	KTEST_EXPECT(r.longest_gap >= 40000000ull);
	KTEST_EXPECT(r.longest_gap <= 80000000ull);
}

// Beside a spinning FIFO thread a fair one still runs about 50 ms per second.
bool spin_stop;

int spin(void *)
{
	while (!READ_ONCE(spin_stop))
		cond_resched();
	return ktest_sleep_until_stopped();
}

void fair_runs_beside_spinning_fifo()
{
	static hog_report r;

	spin_stop = false;
	task_struct *fair = bound_thread(spin, nullptr, "rt_fair_spin", SCHED_NORMAL, 0);

	KTEST_ASSERT(!IS_ERR(fair));
	wake_up_process(fair);
	run_hog(&r, fair);
	WRITE_ONCE(spin_stop, true);
	kthread_stop(fair);
	// It shares them with the system's threads; the fair server's
	// reservation and the real-time limit's gap may both fall to it.
	KTEST_EXPECT(r.other_ran * 1000 >= r.span * 25);
	KTEST_EXPECT(r.other_ran * 1000 <= r.span * 100);
}

int rt_level_count(rq *rq, task_struct *p)
{
	int n = 0;

	for (list_head *pos = rq->rt.prio_queues[p->prio].next; pos != &rq->rt.prio_queues[p->prio];
	     pos = pos->next)
		n++;
	return n;
}

// A queued fair thread lent a real-time priority moves to the real-time
// class (and its queue) and back; the running test itself keeps the
// processor through both changes.
void setprio_lifts_fair_into_rt_and_back()
{
	task_struct *donor = bound_thread(record_and_sleep, nullptr, "rt_donor", SCHED_FIFO, 10);

	KTEST_ASSERT(!IS_ERR(donor));
	task_struct *f = bound_thread(record_and_sleep, nullptr, "rt_boosted", SCHED_NORMAL, 0);

	KTEST_ASSERT(!IS_ERR(f));
	reset_order();
	wake_up_process(f);

	rq *rq = this_rq();
	unsigned long flags;
	struct {
		unsigned int fair, rt, boosted;
		int top;
	} before, lifted, back;

	// All under one interrupt-off stretch, so that no other wake-up moves the
	// counts. A request the fair wake-up may have left is dropped (the test
	// schedules soon anyway), so that the one the boost raises shows.
	local_irq_save(flags);
	before = { rq->fair_rq.h_nr_queued, rq->rt.rt_nr_running, rq->rt.nr_boosted, rq->rt.top_prio };
	__atomic_fetch_and(&current_thread_info()->flags, ~WORK_NEED_RESCHED, __ATOMIC_SEQ_CST);
	boost(f, donor);
	bool boost_resched = resched_pending();
	const scheduling_class *lifted_class = f->class_ops;
	int lifted_prio = f->prio;
	task_struct *lifted_donor = f->boost_donor;

	lifted = { rq->fair_rq.h_nr_queued, rq->rt.rt_nr_running, rq->rt.nr_boosted, rq->rt.top_prio };
	boost(f, nullptr);
	back = { rq->fair_rq.h_nr_queued, rq->rt.rt_nr_running, rq->rt.nr_boosted, rq->rt.top_prio };
	local_irq_restore(flags);

	KTEST_EXPECT_EQ(lifted_class, &realtime_class_table);
	KTEST_EXPECT_EQ(lifted_prio, 89);
	KTEST_EXPECT_EQ(lifted_donor, donor);
	KTEST_EXPECT_EQ(lifted.fair, before.fair - 1);
	KTEST_EXPECT_EQ(lifted.rt, before.rt + 1);
	KTEST_EXPECT_EQ(lifted.top, 89);
	KTEST_EXPECT_EQ(lifted.boosted, before.boosted + 1);
	// The real-time class's switched_to: more urgent than the test.
	KTEST_EXPECT(boost_resched);

	KTEST_EXPECT_EQ(f->class_ops, &fair_class_table);
	KTEST_EXPECT_EQ(f->prio, 120);
	KTEST_EXPECT_EQ(f->base_prio, 120);
	KTEST_EXPECT_EQ(f->boost_donor, nullptr);
	KTEST_EXPECT_EQ(back.fair, before.fair);
	KTEST_EXPECT_EQ(back.rt, before.rt);
	KTEST_EXPECT_EQ(back.boosted, before.boosted);
	KTEST_EXPECT_EQ(back.top, before.top);

	// The running task: boosted and back without leaving the processor.
	task_struct *me = get_current();
	int my_prio = me->prio;

	boost(me, donor);
	KTEST_EXPECT_EQ(me->class_ops, &realtime_class_table);
	KTEST_EXPECT(task_current(rq, me));
	KTEST_EXPECT_EQ(rq->rt.rt_nr_running, before.rt + 1);
	boost(me, nullptr);
	KTEST_EXPECT_EQ(me->class_ops, &fair_class_table);
	KTEST_EXPECT_EQ(me->prio, my_prio);
	KTEST_EXPECT(task_current(rq, me));
	KTEST_EXPECT_EQ(rq->rt.rt_nr_running, before.rt);

	kthread_stop(f);
	kthread_stop(donor);
}

// Lent priority value 10 and back to its own 50, a queued FIFO thread
// returns to the head of level 50, ahead of the equal queued before it.
void deboost_queues_at_head_of_level()
{
	task_struct *donor = bound_thread(record_and_sleep, nullptr, "rt_donor", SCHED_FIFO, 89);

	KTEST_ASSERT(!IS_ERR(donor));
	task_struct *t[2];

	reset_order();
	for (int i = 0; i < 2; i++) {
		t[i] = bound_thread(record_and_sleep, reinterpret_cast<void *>(uintptr_t(i)), "rt_level",
				    SCHED_FIFO, 49);
		KTEST_ASSERT(!IS_ERR(t[i]));
	}
	wake_up_process(t[0]);
	wake_up_process(t[1]);
	rq *rq = this_rq();

	boost(t[1], donor);
	KTEST_EXPECT_EQ(t[1]->prio, 10);
	boost(t[1], nullptr);
	KTEST_EXPECT_EQ(t[1]->prio, 50);
	KTEST_EXPECT_EQ(rt_level_count(rq, t[1]), 2);
	KTEST_EXPECT_EQ(rq->rt.prio_queues[50].next, &t[1]->rt.queue_link);

	msleep(20);
	KTEST_EXPECT_EQ(run_count, 2);
	KTEST_EXPECT_EQ(run_order[0], 1);
	KTEST_EXPECT_EQ(run_order[1], 0);
	stop_all(t, 2);
	kthread_stop(donor);
}

// Lending a priority to the idle task changes nothing but the donor record.
void idle_task_never_boosted()
{
	task_struct *donor = bound_thread(record_and_sleep, nullptr, "rt_donor", SCHED_FIFO, 10);

	KTEST_ASSERT(!IS_ERR(donor));
	task_struct *idle = idle_task(smp_processor_id());
	int prio = idle->prio;

	// The idle task is not running here (the test is): a one-time warning.
	boost(idle, donor);
	KTEST_EXPECT_EQ(idle->prio, prio);
	KTEST_EXPECT_EQ(idle->class_ops, &idle_class_table);
	boost(idle, nullptr);
	KTEST_EXPECT_EQ(idle->prio, prio);
	KTEST_EXPECT_EQ(idle->boost_donor, nullptr);
	kthread_stop(donor);
}

// The system-request reset: user tasks (the test is one) return to the
// normal policy and a nice value of at least 0; kernel threads keep theirs.
void normalize_resets_user_tasks_only()
{
	task_struct *me = get_current();
	task_struct *k = bound_thread(record_and_sleep, nullptr, "rt_kthread", SCHED_FIFO, 10);

	KTEST_ASSERT(!IS_ERR(k));
	KTEST_ASSERT(!(me->flags & TASK_KTHREAD));
	set_policy(me, SCHED_FIFO, 20);
	KTEST_EXPECT_EQ(me->class_ops, &realtime_class_table);
	normalize_rt_tasks();
	KTEST_EXPECT_EQ(me->policy, SCHED_NORMAL);
	KTEST_EXPECT_EQ(me->prio, 120);
	KTEST_EXPECT_EQ(me->class_ops, &fair_class_table);
	KTEST_EXPECT_EQ(k->policy, SCHED_FIFO);
	KTEST_EXPECT_EQ(k->prio, 89);

	set_user_nice(me, -5);
	KTEST_EXPECT_EQ(me->nice_prio, 115);
	normalize_rt_tasks();
	KTEST_EXPECT_EQ(me->nice_prio, 120);
	KTEST_EXPECT_EQ(me->prio, 120);
	kthread_stop(k);
}

int write_setting(const ctl_table *table, const char *text)
{
	char buf[16];
	size_t len = strlen(text);
	loff_t pos = 0;

	memcpy(buf, text, len + 1);
	return table->handler(table, 1, buf, &len, &pos);
}

// The bandwidth files: a runtime above the period is refused and changes
// nothing, -1 turns the limit off; the slice rounds up to ticks and 0 or less
// restores 100 ms.
void bandwidth_and_slice_settings()
{
	const ctl_table runtime = { "sched_rt_runtime_us", &sysctl_sched_rt_runtime, sizeof(int), 0644,
				    sched_rt_handler, nullptr, SYSCTL_NEG_ONE, &sysctl_sched_rt_period };
	const ctl_table slice = { "sched_rr_timeslice_ms", &sysctl_sched_rr_timeslice, sizeof(int), 0644,
				  sched_rr_handler, nullptr, nullptr, nullptr };

	KTEST_EXPECT_EQ(write_setting(&runtime, "1000001"), -EINVAL);
	KTEST_EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	// Below the root group's 950 ms per second: the group would exceed it.
	KTEST_EXPECT_EQ(write_setting(&runtime, "900000"), -EINVAL);
	KTEST_EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	KTEST_EXPECT_EQ(write_setting(&runtime, "-1"), 0);
	KTEST_EXPECT(!rt_bandwidth_enabled());
	KTEST_EXPECT_EQ(write_setting(&runtime, "950000"), 0);
	KTEST_EXPECT(rt_bandwidth_enabled());

	KTEST_EXPECT_EQ(write_setting(&slice, "15"), 0);
	KTEST_EXPECT_EQ(rr_slice_ticks, 2u);
	KTEST_EXPECT_EQ(write_setting(&slice, "0"), 0);
	KTEST_EXPECT_EQ(sysctl_sched_rr_timeslice, 100);
	KTEST_EXPECT_EQ(rr_slice_ticks, 10u);
}

}

KTEST_SUITE(rt, "sched_policy",
	    { "fifo_preempts_fair_at_next_point", fifo_preempts_fair_at_next_point },
	    { "fifo_equals_run_in_queue_order", fifo_equals_run_in_queue_order },
	    { "rr_alternates_every_10_ticks", rr_alternates_every_10_ticks },
	    { "setprio_lifts_fair_into_rt_and_back", setprio_lifts_fair_into_rt_and_back },
	    { "deboost_queues_at_head_of_level", deboost_queues_at_head_of_level },
	    { "idle_task_never_boosted", idle_task_never_boosted },
	    { "normalize_resets_user_tasks_only", normalize_resets_user_tasks_only },
	    { "bandwidth_and_slice_settings", bandwidth_and_slice_settings },
	    { "fifo_alone_throttled_to_950_of_1000_ms", fifo_alone_throttled_to_950_of_1000_ms },
	    { "fair_runs_beside_spinning_fifo", fair_runs_beside_spinning_fifo });
