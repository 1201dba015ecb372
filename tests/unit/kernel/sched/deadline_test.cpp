// The deadline class on stand-in run queues: the parameter check, bandwidth
// ratios, replenishment, the zero-lag time, constrained wake-ups, throttling
// and the replenishment timer, reclaiming, the fair server's reservation, and
// the deadline heap against a linear scan.
#include <gtest/gtest.h>

#include "kernel/sched/cpupri.h"
#include "kernel/sched/sched.h"

#include <vorna/errno.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>
#include <warn_record.h>

// The stand-in core: a clock the test sets, timers that only record, locks
// that the one test thread never contends for.

namespace {

u64 now_ns;
s64 run_delta;			// what the common accounting hands the class
int rescheds;
int messages;
char last_message[128];
int task_refs;

}

DEFINE_PER_CPU(rq, runqueues);
cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
cpumask __cpu_active_mask = { { 3 } };
// Eight processor numbers are present for the heap, whose array is indexed
// by them; the masks of this build hold only the first two.
cpumask __cpu_present_mask = { { 0xff } };
balance_callback_record noop_balance_callback;
int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;

void update_rq_clock(rq *rq)
{
	rq->clock_flags |= CLOCK_UPDATED;
	rq->clock = rq->clock_task = now_ns;
}
void assert_clock_updated(rq *rq) { EXPECT_TRUE(rq->clock_flags & CLOCK_UPDATED) << "clock read without an update"; }
void resched_curr(rq *) { rescheds++; }
void add_nr_running(rq *rq, unsigned int count) { rq->nr_running += count; }
void sub_nr_running(rq *rq, unsigned int count) { rq->nr_running -= count; }
rq *task_rq_lock(task_struct *p, rq_lock_state *) { return task_rq(p); }
void task_rq_unlock(rq *, task_struct *, rq_lock_state *) {}
rq *__task_rq_lock(task_struct *p, rq_lock_state *) { return task_rq(p); }
void __task_rq_unlock(rq *, rq_lock_state *) {}
void raw_spin_rq_lock_nested(rq *, int) {}
bool raw_spin_rq_trylock(rq *) { return true; }
void raw_spin_rq_unlock(rq *) {}
void rq_pin_lock(rq *, rq_lock_state *) {}
void rq_unpin_lock(rq *, rq_lock_state *) {}
void rq_repin_lock(rq *, rq_lock_state *) {}
void double_rq_lock(rq *, rq *) {}
void set_cpus_allowed_common(task_struct *, affinity_request *) {}
void set_task_cpu(task_struct *p, unsigned int cpu) { task_thread_info(p)->cpu = cpu; }
u32 sysctl_sched_features = SCHED_FEAT_BOOT;
void hrtick_start(rq *, u64) {}
void cpupri_set(cpupri *, int, int) {}
int update_dl_rq_load_avg(u64, rq *, int) { return 0; }
u64 rq_clock_pelt(rq *rq) { return rq->clock_task; }
// Tasks move between run queues only by push, which finds no later run queue
// until the two-processor paths come.
void activate_task(rq *, task_struct *, int) { EXPECT_TRUE(false) << "no task moves"; }
void deactivate_task(rq *, task_struct *, int) { EXPECT_TRUE(false) << "no task moves"; }
// The real-time side of moving tasks, which the deadline push and pull share.
task_struct *get_push_task(rq *) { EXPECT_TRUE(false) << "no task moves"; return nullptr; }
void queue_stopper_push(rq *, rq *, task_struct *) { EXPECT_TRUE(false) << "no task moves"; }
int pick_nearest_cpu(const cpumask *mask, int, int this_cpu)
{
	if (this_cpu != -1)
		return this_cpu;
	unsigned int cpu = cpumask_first(mask);

	return cpu < nr_cpu_ids ? int(cpu) : -1;
}
s64 update_curr_common(rq *) { return run_delta; }
bool cpus_equal_capacity(int, int) { return true; }
void inc_dl_tasks_cs(task_struct *) {}
void dec_dl_tasks_cs(task_struct *) {}
bool cpu_online(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_online_mask); }
void get_task_struct(task_struct *) { task_refs++; }
void put_task_struct(task_struct *) { task_refs--; }
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}
int proc_douintvec_minmax(const ctl_table *, int, void *, size_t *, loff_t *) { return 0; }

int _printk_deferred(const char *fmt, ...)
{
	messages++;
	strscpy(last_message, fmt, sizeof(last_message));
	return 0;
}

// Timers: the timer clock runs a fixed distance ahead of the run-queue clock,
// so that the conversion between the two is seen.
constexpr s64 TIMER_OFFSET = 5000;

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int, unsigned int mode)
{
	memset(timer, 0, sizeof(*timer));
	timer->callback = callback;
	timer->is_relative = mode & HRTIMER_MODE_REL;
}
void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64, unsigned int mode)
{
	timer->is_relative = mode & HRTIMER_MODE_REL;
	timer->node.expires = time;
	timer->state = HRTIMER_STATE_ENQUEUED;
}
int hrtimer_try_to_cancel(hrtimer *timer)
{
	int was = timer->state & HRTIMER_STATE_ENQUEUED;

	timer->state = 0;
	return was;
}
bool hrtimer_active(const hrtimer *timer) { return timer->state & HRTIMER_STATE_ENQUEUED; }
ktime_t hrtimer_cb_get_time(const hrtimer *) { return s64(now_ns) + TIMER_OFFSET; }
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	timer->node.expires = now + interval;
	return 1;
}

namespace {

constexpr u64 MS = 1000000;

root_domain rd;
task_group group;
struct test_task {
	task_struct p;
	thread_info ti;
} tasks[2], idle;

rq *trq() { return cpu_rq(0); }

// Two empty run queues of one root domain, the idle task running on each.
void reset()
{
	cpudl_cleanup(&rd.cpudl);
	memset(&rd, 0, sizeof(rd));
	memset(&group, 0, sizeof(group));
	group.rt_budget.runtime = 950 * MS;
	cpumask_copy(&rd.span, cpu_possible_mask);
	init_dl_bw(&rd.dl_bw);
	ASSERT_EQ(cpudl_init(&rd.cpudl), 0);
	memset(&idle, 0, sizeof(idle));
	idle.p.stack = &idle.ti;
	idle.ti.task = &idle.p;
	idle.p.prio = MAX_PRIO - 20;
	for (int cpu = 0; cpu < 2; cpu++) {
		rq *rq = cpu_rq(cpu);

		memset(rq, 0, sizeof(*rq));
		init_dl_rq(&rq->dl);
		rq->cpu = cpu;
		rq->online = 1;
		rq->root_dom = &rd;
		rq->cpu_capacity = SCHED_CAPACITY_SCALE;
		rq->rt.rt_runtime = 950 * MS;
		rq->rt.group = &group;
		rq->curr = &idle.p;
		init_dl_entity(&rq->fair_server);
		dl_server_init(&rq->fair_server, rq, [](dl_entity *) -> task_struct * { return nullptr; });
	}
	now_ns = 10000 * MS;
	update_rq_clock(trq());
	run_delta = 0;
	rescheds = messages = task_refs = 0;
	warn_count = 0;
}

// A deadline task on processor 0 with the given parameters, not queued.
task_struct *dl_task_with(int i, u64 runtime, u64 deadline, u64 period, u64 flags = 0)
{
	test_task *t = &tasks[i];
	sched_attributes attr = {};

	memset(t, 0, sizeof(*t));
	t->p.stack = &t->ti;
	t->ti.task = &t->p;
	t->p.policy = SCHED_DEADLINE;
	t->p.prio = t->p.base_prio = MAX_DL_PRIO - 1;
	t->p.class_ops = &deadline_class_table;
	t->p.allowed_cpu_count = 1;
	cpumask_set_cpu(0, &t->p.allowed_mask);
	rb_clear_node(&t->p.dl_push_node);
	init_dl_entity(&t->p.dl);
	attr.runtime = runtime;
	attr.deadline = deadline;
	attr.period = period;
	attr.flags = flags;
	__setparam_dl(&t->p, &attr);
	return &t->p;
}

bool on_tree(const dl_entity *dl_se) { return !rb_node_is_empty(&dl_se->tree_node); }

// Fresh run queues for one case; the case must not have warned.
struct dl_env {
	dl_env() { reset(); }
	~dl_env()
	{
		cpudl_cleanup(&rd.cpudl);
		EXPECT_EQ(warn_count, 0u) << warn_text;
		warn_count = 0;
	}
};

TEST(Deadline, ParameterCheck)
{
	dl_env env;
	const struct {
		u64 runtime, deadline, period, flags;
		bool ok;
	} cases[] = {
		{ 1024, 1000000, 1000000, 0, true },		// the smallest runtime
		{ 1023, 1000000, 1000000, 0, false },
		{ 10000, 50000, 99000, 0, false },		// period below 100 us
		{ 10000, 50000, 100000, 0, true },
		{ 10000, 50000, 4194304000ull, 0, true },	// the longest period
		{ 10000, 50000, 4194305000ull, 0, false },
		{ 10000, 0, 1000000, 0, false },		// no deadline
		{ 2 * MS, 1 * MS, 10 * MS, 0, false },		// runtime beyond the deadline
		{ 1 * MS, 20 * MS, 10 * MS, 0, false },		// deadline beyond the period
		{ 1 * MS, 10 * MS, 0, 0, true },		// period 0: the deadline's
		{ 1 * MS, 10 * MS, (1ull << 63) | 10 * MS, 0, false },
		{ 0, 0, 0, SCHED_FLAG_KERNEL_ONLY, true },	// no parameters at all
	};

	for (const auto &c : cases) {
		sched_attributes attr = {};

		attr.runtime = c.runtime;
		attr.deadline = c.deadline;
		attr.period = c.period;
		attr.flags = c.flags;
		EXPECT_EQ(__checkparam_dl(&attr), c.ok) << c.runtime << " " << c.deadline << " " << c.period;
	}
}

TEST(Deadline, Ratios)
{
	dl_env env;
	EXPECT_EQ(to_ratio(100 * MS, 10 * MS), 104857u);
	EXPECT_EQ(to_ratio(1000 * MS, 50 * MS), 52428u);
	EXPECT_EQ(to_ratio(10 * MS, 10 * MS), BW_UNIT);
	EXPECT_EQ(to_ratio(0, 10 * MS), 0u);
	EXPECT_EQ(to_ratio(10 * MS, RUNTIME_INF), BW_UNIT);
	// The longest legal period with a runtime near it stays exact.
	EXPECT_EQ(to_ratio(4194304000ull, 4194304000ull - 1024), BW_UNIT - 1);

	task_struct *p = dl_task_with(0, 2 * MS, 5 * MS, 10 * MS, SCHED_FLAG_RECLAIM | 0x1);

	EXPECT_EQ(p->dl.bandwidth, to_ratio(10 * MS, 2 * MS));
	EXPECT_EQ(p->dl.density, to_ratio(5 * MS, 2 * MS));
	EXPECT_EQ(p->dl.flags, SCHED_FLAG_RECLAIM) << "only the deadline flags are kept";
}

// 10 ms every 100 ms, overrun by 25 ms before the tick noticed.
TEST(Deadline, ReplenishAfterOverrun)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS);
	u64 deadline = now_ns + 20 * MS;

	p->dl.deadline = deadline;
	p->dl.runtime = -25 * s64(MS);
	p->dl.throttled = 1;
	replenish_dl_entity(&p->dl);
	EXPECT_EQ(p->dl.runtime, s64(5 * MS));
	EXPECT_EQ(p->dl.deadline, deadline + 300 * MS);
	EXPECT_FALSE(p->dl.throttled);
	EXPECT_EQ(messages, 0);
}

TEST(Deadline, ReplenishLaggingRestartsOnce)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS);

	for (int round = 0; round < 2; round++) {
		p->dl.deadline = now_ns - 500 * MS;
		p->dl.runtime = 0;
		replenish_dl_entity(&p->dl);
		EXPECT_EQ(p->dl.deadline, now_ns + 100 * MS);
		EXPECT_EQ(p->dl.runtime, s64(10 * MS));
	}
	EXPECT_EQ(messages, 1);
	EXPECT_STREQ(last_message, "sched: DL replenish lagged too much\n");
}

// The zero-lag time of a blocking task: runtime * period / max_runtime does
// not fit 64 bits for these legal parameters.
TEST(Deadline, ZeroLagTimeWithoutOverflow)
{
	dl_env env;
	const u64 period = 4194304000ull, max_runtime = 4000000000ull;
	const struct {
		s64 runtime;
		s64 zero_lag;	// from now
	} cases[] = {
		{ 2000000000, s64(period) - 2097152000 },
		{ -1000000000, s64(period) + 1048576000 },
	};

	for (const auto &c : cases) {
		reset();
		task_struct *p = dl_task_with(0, max_runtime, period, period);

		trq()->dl.assigned_bw = trq()->dl.active_bw = p->dl.bandwidth;
		p->dl.deadline = now_ns + period;
		p->dl.runtime = c.runtime;
		task_non_contending(&p->dl);
		EXPECT_TRUE(p->dl.awaiting_zero_lag);
		EXPECT_TRUE(p->dl.zero_lag_timer.is_relative);
		EXPECT_EQ(p->dl.zero_lag_timer.node.expires, c.zero_lag) << c.runtime;
		EXPECT_EQ(trq()->dl.active_bw, p->dl.bandwidth) << "active until the zero-lag time";
		EXPECT_EQ(task_refs, 1);
	}
}

// Past its zero-lag time, a blocking task leaves the active sum at once.
TEST(Deadline, ZeroLagPassedReleasesAtOnce)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS);

	trq()->dl.assigned_bw = trq()->dl.active_bw = p->dl.bandwidth;
	p->dl.deadline = now_ns + 5 * MS;
	p->dl.runtime = 6 * MS;		// 60 ms at the reserved rate: past
	task_non_contending(&p->dl);
	EXPECT_FALSE(p->dl.awaiting_zero_lag);
	EXPECT_EQ(trq()->dl.active_bw, 0u);
	EXPECT_EQ(trq()->dl.assigned_bw, p->dl.bandwidth);
}

// Deadline 5 ms, period 10 ms, woken 7 ms into its period: wait for the next.
TEST(Deadline, ConstrainedWakeAfterDeadline)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 2 * MS, 5 * MS, 10 * MS);
	u64 start = now_ns - 7 * MS;

	p->queued_state = ON_RQ_QUEUED;
	trq()->dl.assigned_bw = p->dl.bandwidth;
	p->dl.deadline = start + 5 * MS;
	p->dl.runtime = 1 * MS;
	enqueue_dl_entity(&p->dl, ENQ_WAKEUP);
	EXPECT_TRUE(p->dl.throttled);
	EXPECT_EQ(p->dl.runtime, 0);
	EXPECT_FALSE(on_tree(&p->dl));
	EXPECT_EQ(p->dl.replenish_timer.node.expires, s64(start + 10 * MS) + TIMER_OFFSET);
	EXPECT_EQ(trq()->dl.active_bw, p->dl.bandwidth) << "contending while throttled";
	EXPECT_EQ(task_refs, 1);
}

// Woken before its deadline with too little laxity for its budget: keeps the
// deadline with density x laxity.
TEST(Deadline, ConstrainedRevisedWakeup)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 2 * MS, 5 * MS, 10 * MS);

	p->dl.deadline = now_ns + 1 * MS;
	p->dl.runtime = 2 * MS;
	trq()->dl.assigned_bw = p->dl.bandwidth;
	enqueue_dl_entity(&p->dl, ENQ_WAKEUP);
	EXPECT_FALSE(p->dl.throttled);
	EXPECT_EQ(p->dl.deadline, now_ns + 1 * MS);
	EXPECT_EQ(p->dl.runtime, 399999);
	EXPECT_TRUE(on_tree(&p->dl));
	EXPECT_EQ(trq()->dl.earliest_curr, p->dl.deadline);
	EXPECT_EQ(trq()->nr_running, 1u);
}

// An implicit-deadline task woken with a usable deadline keeps it; one whose
// budget no longer fits starts a new instance.
TEST(Deadline, WakeupKeepsOrRenewsDeadline)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS);

	trq()->dl.assigned_bw = p->dl.bandwidth;
	p->dl.deadline = now_ns + 50 * MS;
	p->dl.runtime = 5 * MS;
	enqueue_dl_entity(&p->dl, ENQ_WAKEUP);
	EXPECT_EQ(p->dl.deadline, now_ns + 50 * MS);
	EXPECT_EQ(p->dl.runtime, s64(5 * MS));
	__dequeue_dl_entity(&p->dl);
	task_non_contending(&p->dl);
	EXPECT_EQ(trq()->dl.earliest_curr, 0u);

	p->dl.runtime = 8 * MS;		// 8 ms in 50: above 10 in 100
	enqueue_dl_entity(&p->dl, ENQ_WAKEUP);
	EXPECT_EQ(p->dl.deadline, now_ns + 100 * MS);
	EXPECT_EQ(p->dl.runtime, s64(10 * MS));
	EXPECT_FALSE(p->dl.awaiting_zero_lag);
}

// Charging past the budget throttles the task until the next period, when
// the timer queues it again with a full budget.
TEST(Deadline, ThrottleAndReplenishByTimer)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS);
	rq *rq = trq();

	p->queued_state = ON_RQ_QUEUED;
	rq->dl.assigned_bw = p->dl.bandwidth;
	enqueue_dl_entity(&p->dl, ENQ_WAKEUP);
	u64 deadline = p->dl.deadline;

	ASSERT_EQ(deadline, now_ns + 100 * MS);
	rq->curr = p;
	run_delta = 4 * MS;
	update_curr_dl(rq);
	EXPECT_EQ(p->dl.runtime, s64(6 * MS));
	EXPECT_EQ(rescheds, 0);

	run_delta = 7 * MS;
	update_curr_dl(rq);
	EXPECT_TRUE(p->dl.throttled);
	EXPECT_FALSE(on_tree(&p->dl));
	EXPECT_EQ(rq->dl.dl_nr_running, 0u);
	EXPECT_EQ(rescheds, 1);
	EXPECT_EQ(p->dl.replenish_timer.node.expires, s64(deadline) + TIMER_OFFSET);
	EXPECT_EQ(task_refs, 1);
	EXPECT_EQ(rq->rt.rt_time, 11 * MS) << "deadline time counts against the real-time limit";

	rq->curr = &idle.p;
	now_ns = deadline;
	rq->clock_flags = 0;
	EXPECT_EQ(p->dl.replenish_timer.callback(&p->dl.replenish_timer), HRTIMER_NORESTART);
	EXPECT_FALSE(p->dl.throttled);
	EXPECT_TRUE(on_tree(&p->dl));
	EXPECT_EQ(p->dl.deadline, deadline + 100 * MS);
	EXPECT_EQ(p->dl.runtime, s64(9 * MS)) << "the 1 ms overrun is paid back";
	EXPECT_EQ(rescheds, 2);
	EXPECT_EQ(task_refs, 0);
}

// A replenishment time less than 1 us past still arms the timer; 1 us does not.
TEST(Deadline, TimerInThePast)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS);

	// Implicit deadline: the next period starts at the deadline.
	p->dl.deadline = now_ns - 500;
	EXPECT_EQ(start_dl_timer(&p->dl), 1);
	EXPECT_EQ(p->dl.replenish_timer.node.expires, s64(now_ns - 500) + TIMER_OFFSET);
	hrtimer_try_to_cancel(&p->dl.replenish_timer);
	p->dl.deadline = now_ns - 1000;
	EXPECT_EQ(start_dl_timer(&p->dl), 0);
	EXPECT_EQ(task_refs, 1);
}

TEST(Deadline, ReclaimingCharge)
{
	dl_env env;
	task_struct *p = dl_task_with(0, 10 * MS, 100 * MS, 100 * MS, SCHED_FLAG_RECLAIM);
	dl_rq *dl_rq = &trq()->dl;
	const u64 bw = p->dl.bandwidth;
	const struct {
		u64 assigned, active, spare, charged;
	} cases[] = {
		// Alone with the rest of the processor spare: its own share, scaled
		// by the usable ratio.
		{ bw, bw, dl_rq->usable_bw - bw, 105076 },
		// Nothing spare and nothing inactive: the whole usable processor.
		{ bw, bw, 0, 998241 },
		// Another entity's bandwidth sleeps: that much is not in use.
		{ bw + 300000, bw, 0, 697610 },
	};

	EXPECT_EQ(dl_rq->usable_bw, 996147u);
	EXPECT_EQ(dl_rq->usable_ratio, 269u);
	for (const auto &c : cases) {
		dl_rq->assigned_bw = c.assigned;
		dl_rq->active_bw = c.active;
		dl_rq->spare_bw = c.spare;
		EXPECT_EQ(dl_scaled_delta_exec(trq(), &p->dl, 1 * MS), c.charged);
	}
	p->dl.flags = 0;
	EXPECT_EQ(dl_scaled_delta_exec(trq(), &p->dl, 1 * MS), 1 * MS);
}

// Admission against the 95% limit of the root domain's two processors.
TEST(Deadline, Admission)
{
	dl_env env;
	task_struct *a = dl_task_with(0, 0, 0, 0), *b = dl_task_with(1, 0, 0, 0);
	sched_attributes attr = {};
	const u64 limit = 2 * to_ratio(1000000, 950000);

	a->policy = b->policy = SCHED_NORMAL;
	attr.runtime = 90 * MS;
	attr.deadline = attr.period = 100 * MS;
	EXPECT_EQ(sched_dl_overflow(a, SCHED_DEADLINE, &attr), 0);
	a->policy = SCHED_DEADLINE;
	a->dl.bandwidth = to_ratio(100 * MS, 90 * MS);
	trq()->dl.assigned_bw = a->dl.bandwidth;
	EXPECT_EQ(rd.dl_bw.total_bw, a->dl.bandwidth);

	// Exactly what is left fits; one more nanosecond's worth does not.
	u64 left = limit - rd.dl_bw.total_bw;

	attr.period = attr.deadline = BW_UNIT * 100;
	attr.runtime = left * 100;
	EXPECT_EQ(sched_dl_overflow(b, SCHED_DEADLINE, &attr), 0);
	EXPECT_EQ(rd.dl_bw.total_bw, limit);
	b->policy = SCHED_DEADLINE;
	b->dl.bandwidth = left;

	attr.runtime = 10 * MS;
	attr.deadline = attr.period = 100 * MS;
	a->policy = SCHED_NORMAL;
	EXPECT_EQ(sched_dl_overflow(a, SCHED_DEADLINE, &attr), -1);
	a->policy = SCHED_DEADLINE;
	// Growing an admitted task counts its old share as free.
	attr.runtime = 91 * MS;
	EXPECT_EQ(sched_dl_overflow(a, SCHED_DEADLINE, &attr), -1);
	attr.runtime = 80 * MS;
	EXPECT_EQ(sched_dl_overflow(a, SCHED_DEADLINE, &attr), 0);
	EXPECT_EQ(rd.dl_bw.total_bw, limit - to_ratio(100 * MS, 90 * MS) + to_ratio(100 * MS, 80 * MS));
	// Leaving the class keeps the charge until the zero-lag time.
	u64 total = rd.dl_bw.total_bw;

	EXPECT_EQ(sched_dl_overflow(a, SCHED_NORMAL, &attr), 0);
	EXPECT_EQ(rd.dl_bw.total_bw, total);
	// The kernel-only flag bypasses admission.
	attr.flags = SCHED_FLAG_KERNEL_ONLY;
	a->policy = SCHED_NORMAL;
	attr.runtime = 100 * MS;
	EXPECT_EQ(sched_dl_overflow(a, SCHED_DEADLINE, &attr), 0);
	EXPECT_EQ(rd.dl_bw.total_bw, total);
}

TEST(Deadline, FairServerReservation)
{
	dl_env env;
	sched_init_dl_servers();
	for (int cpu = 0; cpu < 2; cpu++) {
		dl_entity *fs = &cpu_rq(cpu)->fair_server;

		EXPECT_EQ(fs->bandwidth, 52428u);
		EXPECT_EQ(fs->density, 52428u);
		EXPECT_EQ(fs->max_runtime, 50 * MS);
		EXPECT_EQ(fs->period, 1000 * MS);
		EXPECT_TRUE(fs->is_server && fs->defer);
		EXPECT_TRUE(fs->throttled && fs->defer_armed) << "waits for its zero-laxity point";
		EXPECT_FALSE(fs->server_active);
		EXPECT_EQ(cpu_rq(cpu)->dl.assigned_bw, 52428u);
	}
	EXPECT_EQ(rd.dl_bw.total_bw, 2 * 52428u);
	EXPECT_EQ(cpu_rq(0)->fair_server.deadline, now_ns + 1000 * MS);

	// Parameters the domain cannot admit change nothing.
	dl_entity *fs = &trq()->fair_server;

	EXPECT_EQ(dl_server_apply_params(fs, 2000 * MS, 1000 * MS, false), -EBUSY);
	EXPECT_EQ(fs->max_runtime, 50 * MS);
	EXPECT_EQ(rd.dl_bw.total_bw, 2 * 52428u);
	EXPECT_EQ(dl_server_apply_params(fs, 100 * MS, 1000 * MS, false), 0);
	EXPECT_EQ(rd.dl_bw.total_bw, 52428u + 104857u);
	EXPECT_EQ(trq()->dl.assigned_bw, 104857u);
}

// The deferred fair server: started with a fair task, armed at the
// zero-laxity point; fair run time consumes its budget in the background.
TEST(Deadline, DeferredFairServer)
{
	dl_env env;
	sched_init_dl_servers();
	dl_entity *fs = &trq()->fair_server;
	u64 deadline = fs->deadline;

	dl_server_start(fs);
	EXPECT_TRUE(fs->server_active);
	EXPECT_FALSE(on_tree(fs));
	EXPECT_EQ(fs->replenish_timer.node.expires, s64(deadline - 50 * MS) + TIMER_OFFSET);
	EXPECT_EQ(trq()->dl.active_bw, 52428u);

	dl_server_update(fs, 30 * MS);
	EXPECT_EQ(fs->runtime, s64(20 * MS));
	// The budget used up in the background: a new period, armed again.
	now_ns += 100 * MS;
	update_rq_clock(trq());
	dl_server_update(fs, 25 * MS);
	EXPECT_EQ(fs->deadline, now_ns + 1000 * MS);
	EXPECT_EQ(fs->runtime, s64(50 * MS));
	EXPECT_TRUE(fs->throttled && fs->defer_armed);
	EXPECT_EQ(fs->replenish_timer.node.expires, s64(now_ns + 950 * MS) + TIMER_OFFSET);

	// At the zero-laxity point it enters the tree, runs as a deadline entity.
	now_ns += 950 * MS;
	trq()->clock_flags = 0;
	EXPECT_EQ(fs->replenish_timer.callback(&fs->replenish_timer), HRTIMER_NORESTART);
	EXPECT_TRUE(fs->defer_running);
	EXPECT_TRUE(on_tree(fs));
	EXPECT_EQ(trq()->dl.dl_nr_running, 1u);
	EXPECT_EQ(trq()->nr_running, 0u) << "a server is not a task";

	// The served class has nothing: the pick stops the server.
	EXPECT_EQ(deadline_class_table.pick_task(trq()), nullptr);
	EXPECT_FALSE(fs->server_active);
	EXPECT_FALSE(on_tree(fs));
	dl_server_stop(fs);
	EXPECT_FALSE(fs->server_active);
}

// A budget of 0 leaves the server throttled and uncharged.
TEST(Deadline, DisabledFairServer)
{
	dl_env env;
	sched_init_dl_servers();
	dl_entity *fs = &trq()->fair_server;

	EXPECT_EQ(dl_server_apply_params(fs, 0, 1000 * MS, false), 0);
	fs->throttled = 1;
	dl_server_update(fs, 10 * MS);
	EXPECT_EQ(fs->runtime, 0);
	EXPECT_EQ(fs->replenish_timer.callback(&fs->replenish_timer), HRTIMER_NORESTART);
	EXPECT_FALSE(on_tree(fs));
}

// Idle time before the first fair task lowers the deferred budget.
TEST(Deadline, IdleTimeChargesServer)
{
	dl_env env;
	sched_init_dl_servers();
	dl_entity *fs = &trq()->fair_server;

	idle.p.se.exec_start = now_ns - 20 * MS;
	dl_server_update_idle_time(trq(), &idle.p);
	EXPECT_EQ(fs->runtime, s64(30 * MS));
	EXPECT_EQ(idle.p.se.exec_start, now_ns);
	fs->defer_running = 1;
	idle.p.se.exec_start = now_ns - 40 * MS;
	dl_server_update_idle_time(trq(), &idle.p);
	EXPECT_EQ(fs->runtime, 0);
	EXPECT_FALSE(fs->defer_running);
}

// ---- The deadline heap ----

constexpr int HEAP_CPUS = 8;

struct heap {
	cpudl cp;
	cpudl_item items[HEAP_CPUS];

	heap()
	{
		memset(&cp, 0, sizeof(cp));
		cp.elements = items;
		for (auto &item : items)
			item.index = -1;
	}
};

bool later(u64 a, u64 b) { return s64(a - b) > 0; }

// The heap's invariants and its root against a linear scan of the oracle;
// the first difference found, or null.
const char *heap_fault(const cpudl &cp, const bool present[], const u64 dl[])
{
	int count = 0;
	u64 latest = 0;
	bool any = false;

	for (int cpu = 0; cpu < HEAP_CPUS; cpu++) {
		if (!present[cpu]) {
			if (cp.elements[cpu].index != -1)
				return "an absent processor has a position";
			continue;
		}
		count++;
		int idx = cp.elements[cpu].index;

		if (idx < 0 || idx >= cp.size)
			return "a present processor has no position";
		if (cp.elements[idx].cpu != cpu || cp.elements[idx].dl != dl[cpu])
			return "a position holds another processor or deadline";
		if (!any || later(dl[cpu], latest))
			latest = dl[cpu];
		any = true;
	}
	if (cp.size != count)
		return "wrong size";
	for (int i = 1; i < cp.size; i++)
		if (later(cp.elements[i].dl, cp.elements[(i - 1) / 2].dl))
			return "a child is later than its parent";
	if (count && cp.elements[0].dl != latest)
		return "the root is not the latest deadline";
	return nullptr;
}

TEST(Deadline, HeapRootIsLatest)
{
	dl_env env;
	heap h;
	task_struct *p = dl_task_with(0, 1 * MS, 10 * MS, 10 * MS);

	p->allowed_mask.bits[0] = 7;	// processors 0, 1 and 2
	cpudl_set(&h.cp, 0, 10 * MS);
	cpudl_set(&h.cp, 1, 30 * MS);
	cpudl_set(&h.cp, 2, 20 * MS);
	EXPECT_EQ(h.cp.elements[0].cpu, 1);
	p->dl.deadline = 25 * MS;
	EXPECT_EQ(cpudl_find(&h.cp, p, nullptr), 1);
	p->dl.deadline = 35 * MS;
	EXPECT_EQ(cpudl_find(&h.cp, p, nullptr), 0);
	// With a mask: a processor without deadline work comes first.
	cpumask later_mask;

	cpumask_clear(&later_mask);
	cpudl_clear(&h.cp, 0, true);
	EXPECT_EQ(cpudl_find(&h.cp, p, &later_mask), 1);
	EXPECT_TRUE(cpumask_test_cpu(0, &later_mask));
	EXPECT_FALSE(cpumask_test_cpu(1, &later_mask));
	cpudl_clear(&h.cp, 0, false);
	EXPECT_FALSE(cpumask_test_cpu(0, &h.cp.unused_cpus)) << "offline: not free";
	cpumask_clear(&later_mask);
	p->dl.deadline = 25 * MS;
	EXPECT_EQ(cpudl_find(&h.cp, p, &later_mask), 1);
	EXPECT_TRUE(cpumask_test_cpu(1, &later_mask));
}

TEST(Deadline, HeapAgainstLinearScan)
{
	dl_env env;
	heap h;
	bool present[HEAP_CPUS] = {};
	u64 dl[HEAP_CPUS] = {};

	u32 seed = 24;
	auto rand = [&seed] {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return int(seed & 0x7fffffff);
	};

	for (int step = 0; step < 5000; step++) {
		int cpu = rand() % HEAP_CPUS;

		if (rand() % 3 == 0) {
			cpudl_clear(&h.cp, cpu, true);
			present[cpu] = false;
		} else {
			// Deadlines near the wrap point of the clock compare by difference.
			dl[cpu] = u64(-(1ll << 30)) + u64(rand() % 4096) * MS / 4;
			cpudl_set(&h.cp, cpu, dl[cpu]);
			present[cpu] = true;
		}
		const char *fault = heap_fault(h.cp, present, dl);

		ASSERT_TRUE(fault == nullptr) << "step " << step << ": " << fault;
	}
}

}
