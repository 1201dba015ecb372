// The deadline class on the running board: a deadline thread gets its budget
// in every period and no more, and admission stops at the share of the
// processors that the real-time limit leaves beside the fair servers'
// reservations. Part of the "sched_policy" selection.
#include "ktest_runtime.h"
#include "sched.h"

#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/timekeeping.h>

namespace {

constexpr u64 MS = 1000000;

int set_deadline(task_struct *p, u64 runtime, u64 period)
{
	sched_attributes attr = {};

	attr.size = sizeof(attr);
	attr.policy = SCHED_DEADLINE;
	attr.runtime = runtime;
	attr.deadline = attr.period = period;
	return sched_setattr_nocheck(p, &attr);
}

bool spin_stop;

int spin(void *)
{
	while (!READ_ONCE(spin_stop))
		cond_resched();
	return ktest_sleep_until_stopped();
}

// 10 ms every 100 ms for a thread that would run for ever: about a tenth of
// the time, throttled in between.
void budget_per_period()
{
	spin_stop = false;
	task_struct *p = kthread_create_on_node(spin, nullptr, -1, "dl_spin");

	KTEST_ASSERT(!IS_ERR(p));
	kthread_bind(p, smp_processor_id());
	KTEST_ASSERT(set_deadline(p, 10 * MS, 100 * MS) == 0);
	KTEST_EXPECT_EQ(p->class_ops, &deadline_class_table);
	KTEST_EXPECT_EQ(p->dl.bandwidth, 104857u);
	wake_up_process(p);

	msleep(300);
	u64 t0 = ktime_get(), r0 = ktest_runtime_of(p);
	int samples = 0, throttled = 0;

	// The test itself runs only while the thread waits for its next period.
	while (ktime_get() - t0 < 1000 * MS) {
		samples++;
		throttled += READ_ONCE(p->dl.throttled);
		msleep(7);
	}
	u64 t1 = ktime_get(), r1 = ktest_runtime_of(p);

	WRITE_ONCE(spin_stop, true);
	kthread_stop(p);
	// Its bandwidth goes back by its zero-lag time.
	msleep(200);

	u64 span = t1 - t0, ran = r1 - r0;

	pr_info("sched: over %llu ns the deadline thread ran %llu ns, throttled at %d of %d samples\n",
		span, ran, throttled, samples);
	KTEST_ASSERT(span >= 1000 * MS);
	// 10 ms per 100 ms on average; the tick charges in 10 ms steps and an
	// overrun is paid back from the next period.
	KTEST_EXPECT(ran * 100 >= span * 8);
	KTEST_EXPECT(ran * 100 <= span * 13);
	KTEST_EXPECT(samples >= 25);
	KTEST_EXPECT(throttled * 10 >= samples * 7);
}

// Threads that hold deadline bandwidth without ever running.
task_struct *holder(int i)
{
	task_struct *p = kthread_create_on_node([](void *) { return ktest_sleep_until_stopped(); }, nullptr,
					       -1, "dl_hold/%d", i);

	if (!IS_ERR(p))
		kthread_bind(p, smp_processor_id());
	return p;
}

void admission_beyond_limit_is_busy()
{
	int cpu = smp_processor_id();
	struct dl_bw *dl_b = &cpu_rq(cpu)->root_dom->dl_bw;
	u64 cap = dl_b->bw * u64(dl_bw_cpus(cpu));
	u64 base = READ_ONCE(dl_b->total_bw);
	unsigned int i, servers = 0;

	// The fair servers' reservations are admitted already.
	for_each_online_cpu(i)
		servers += cpu_rq(i)->fair_server.is_server;
	KTEST_EXPECT(servers >= 1);
	KTEST_EXPECT_EQ(base, servers * 52428u);
	KTEST_EXPECT_EQ(dl_b->bw, to_ratio(1000000, 950000));

	// Fill what is left with threads of at most 90% each.
	task_struct *held[4];
	int n = 0;

	while (n < int(ARRAY_SIZE(held))) {
		u64 left = cap - READ_ONCE(dl_b->total_bw);
		u64 bw = min(left, u64(BW_UNIT * 9 / 10));
		u64 runtime = (bw * 100 * MS) >> BW_SHIFT;

		if (runtime < 2 * MS)
			break;
		held[n] = holder(n);
		KTEST_ASSERT(!IS_ERR(held[n]));
		KTEST_EXPECT_EQ(set_deadline(held[n], runtime, 100 * MS), 0);
		n++;
	}
	KTEST_EXPECT(cap - READ_ONCE(dl_b->total_bw) < 2 * BW_UNIT / 100);

	task_struct *extra = holder(n);

	KTEST_ASSERT(!IS_ERR(extra));
	KTEST_EXPECT_EQ(set_deadline(extra, 2 * MS, 100 * MS), -EBUSY);
	KTEST_EXPECT_EQ(extra->class_ops, &fair_class_table);
	kthread_stop(extra);

	// Ending the threads gives their bandwidth back by their zero-lag times.
	for (int k = 0; k < n; k++)
		kthread_stop(held[k]);
	msleep(300);
	KTEST_EXPECT_EQ(READ_ONCE(dl_b->total_bw), base);
}

// The fair pick charges the running fair task to the server before it
// chooses: when that charge uses up the server's budget, the server leaves
// the tree and must not hand the task out, or a real-time task would wait
// behind it with the throttle's reschedule request already consumed by the
// pick. Here the test itself is the running fair task and the only fair one
// the server could serve.
void server_throttled_by_its_pick_hands_out_nothing()
{
	rq *rq = this_rq();
	dl_entity *fs = &rq->fair_server;
	task_struct *me = get_current();
	rq_lock_state rf;
	bool queued, gone, throttled, no_server;
	task_struct *picked;

	rq_lock_irq(rq, &rf);
	update_rq_clock(rq);
	u64 saved_runtime = u64(fs->runtime), saved_deadline = fs->deadline;
	bool saved_running = fs->defer_running, active = fs->server_active;

	// A server past its zero-laxity point, with 1 us of budget left.
	dl_server_stop(fs);
	fs->defer_running = 1;
	fs->runtime = 1000;
	fs->deadline = rq_clock(rq) + 500 * MS;
	dl_server_start(fs);
	queued = !rb_node_is_empty(&fs->tree_node);
	// 2 ms of the test's run time not yet charged.
	me->se.exec_start = rq_clock_task(rq) - 2 * MS;
	picked = rq->dl.dl_nr_running ? deadline_class_table.pick_task(rq) : nullptr;
	gone = rb_node_is_empty(&fs->tree_node);
	throttled = fs->throttled;
	no_server = rq->dl_server == nullptr;
	rq->dl_server = nullptr;

	// Back to where it was: deferred, or stopped.
	dl_server_stop(fs);
	fs->defer_running = saved_running;
	fs->runtime = s64(saved_runtime);
	fs->deadline = saved_deadline;
	if (active)
		dl_server_start(fs);
	rq_unlock_irq(rq, &rf);

	KTEST_EXPECT(queued);
	KTEST_EXPECT(gone);
	KTEST_EXPECT(throttled);
	KTEST_EXPECT(picked != me);
	KTEST_EXPECT(no_server);
}

}

KTEST_SUITE(deadline, "sched_policy",
	    { "budget_per_period", budget_per_period },
	    { "admission_beyond_limit_is_busy", admission_beyond_limit_is_busy },
	    { "server_throttled_by_its_pick_hands_out_nothing", server_throttled_by_its_pick_hands_out_nothing });
