// The fair class on a stand-in run queue: processor 0's run queue, driven by a
// small core of this test's own (clock, reschedule flag, block, pick and switch,
// wake-up, the change bracket), checked case by case and, over seeded random
// sequences, against the brute-force reference queue of fair_ref.cpp.
#include <gtest/gtest.h>

#include "fair_ref.h"
#include "kernel/sched/sched.h"

#include <vorna/string.h>
#include <warn_record.h>

// The stand-in core.

namespace {

u64 now_ns;		// the scheduler clock the run queue reads
int hrtick_starts;

}

u32 sysctl_sched_features = SCHED_FEAT_BOOT;
atomic_t __num_online_cpus = ATOMIC_INIT(1);
cpumask __cpu_active_mask = { { 1 } };
DEFINE_PER_CPU(rq, runqueues);

void update_rq_clock(rq *rq)
{
	if (rq->clock_flags & CLOCK_SKIP_ACTIVE)
		return;
	rq->clock_flags |= CLOCK_UPDATED;
	rq->clock = rq->clock_task = now_ns;
}

void assert_clock_updated(rq *rq)
{
	EXPECT_GE(rq->clock_flags, CLOCK_SKIP_ACTIVE) << "clock read without an update";
}

void resched_curr(rq *rq)
{
	__atomic_fetch_or(&task_thread_info(rq->curr)->flags, WORK_NEED_RESCHED, __ATOMIC_RELAXED);
}

void resched_curr_lazy(rq *rq) { resched_curr(rq); }
void add_nr_running(rq *rq, unsigned int count) { rq->nr_running += count; }
void sub_nr_running(rq *rq, unsigned int count) { rq->nr_running -= count; }
rq *task_rq_lock(task_struct *p, rq_lock_state *) { return task_rq(p); }
void task_rq_unlock(rq *, task_struct *, rq_lock_state *) {}
void set_cpus_allowed_common(task_struct *, affinity_request *) {}
void hrtick_start(rq *, u64) { hrtick_starts++; }
// Load tracking's surroundings: the root group and the blocked-load update's locking.
task_group root_task_group;
const scheduling_class deadline_class_table{};
const scheduling_class realtime_class_table{};
u64 sched_clock_cpu(int) { return now_ns; }
void raw_spin_rq_lock_nested(rq *, int) {}
void raw_spin_rq_unlock(rq *) {}
void rq_pin_lock(rq *, rq_lock_state *) {}
void rq_unpin_lock(rq *, rq_lock_state *) {}
void dl_server_update_idle_time(rq *, task_struct *) {}
void dl_server_start(dl_entity *) {}
void dl_server_update(dl_entity *, s64) {}
void init_dl_entity(dl_entity *) {}
void dl_server_init(dl_entity *, rq *, task_struct *(*)(dl_entity *)) {}
// What placement and idle balancing reach beyond the class: this test's one
// run queue has no domains and never places or kicks.
void rq_repin_lock(rq *, rq_lock_state *) {}
int idle_cpu(int) { return 0; }
int available_idle_cpu(int) { return 0; }
bool in_task() { return true; }
bool cpus_share_cache(int this_cpu, int that_cpu) { return this_cpu == that_cpu; }
DEFINE_PER_CPU(sched_domain *, llc_domain);
DEFINE_PER_CPU(int, llc_size);
DEFINE_PER_CPU(domain_shared_state *, llc_shared);
DEFINE_PER_CPU(sched_domain *, asym_packing_domain);
DEFINE_PER_CPU(sched_domain *, asym_capacity_domain);
cpumask __cpu_possible_mask = { { 1 } };
int smp_call_function_single_async(int, cross_cpu_call *) { return 0; }
// Balancing between processors: one processor here, so it never moves a task.
void activate_task(rq *, task_struct *, int) { EXPECT_TRUE(false) << "a task moved between run queues"; }
void deactivate_task(rq *, task_struct *, int) { EXPECT_TRUE(false) << "a task moved between run queues"; }
void set_task_cpu(task_struct *, unsigned int) { EXPECT_TRUE(false) << "a task moved between run queues"; }
void raise_softirq_irqoff(unsigned int) {}
bool kthread_is_per_cpu(task_struct *) { return false; }
int group_balance_cpu(sched_group *) { return 0; }

namespace {

rq *trq() { return cpu_rq(0); }
cfs_rq *tq() { return &trq()->fair_rq; }

bool need_resched_of(task_struct *p)
{
	return task_thread_info(p)->flags & WORK_NEED_RESCHED;
}

void no_op_put(rq *, task_struct *, task_struct *) {}
void no_op_set(rq *, task_struct *, bool) {}

// The idle task's class: all that the fair class calls of it.
const scheduling_class test_idle_class = {
	.put_prev_task = no_op_put,
	.set_next_task = no_op_set,
};

struct test_task {
	task_struct p;
	thread_info ti;
};

test_task idle;

}

// Higher classes always preempt lower ones; the fair class decides between two
// of its own.
void wakeup_preempt(rq *rq, task_struct *p, int flags)
{
	if (p->class_ops == rq->curr->class_ops)
		p->class_ops->wakeup_preempt(rq, p, flags);
	else if (rq->curr == &idle.p)
		resched_curr(rq);
}

namespace {

constexpr unsigned int NR_TASKS = 8;
test_task tasks[NR_TASKS];

// Weights and inverses of some nice values (the core's table holds all 40).
const struct {
	int nice;
	u32 weight, inverse;
} nice_weights[] = {
	{ -20, 88761, 48388 }, { -5, 3121, 1376151 }, { -3, 1991, 2157191 }, { -1, 1277, 3363326 },
	{ 0, 1024, 4194304 }, { 1, 820, 5237765 }, { 5, 335, 12820798 }, { 10, 110, 39045157 },
	{ 19, 15, 286331153 },
};
constexpr unsigned int NR_NICE = sizeof(nice_weights) / sizeof(nice_weights[0]);

void weight_pair(int nice, unsigned int policy, load_weight *lw)
{
	if (policy == SCHED_IDLE) {
		lw->weight = WEIGHT_IDLEPRIO;
		lw->weight_inverse = WMULT_IDLEPRIO;
		return;
	}
	for (const auto &n : nice_weights)
		if (n.nice == nice) {
			lw->weight = n.weight;
			lw->weight_inverse = n.inverse;
			return;
		}
	EXPECT_TRUE(false) << "no weight for nice " << nice;
}

// An empty run queue with the idle task running; the clock at start.
void reset_rq(u64 zero_vruntime)
{
	rq *rq = trq();

	memset(rq, 0, sizeof(*rq));
	rq->cpu = 0;
	init_cfs_rq(&rq->fair_rq);
	if (zero_vruntime != ~0ull)
		rq->fair_rq.zero_vruntime = zero_vruntime;
	rq->fair_rq.owner_rq = rq;
	INIT_LIST_HEAD(&rq->fair_tasks);
	memset(&idle, 0, sizeof(idle));
	idle.p.stack = &idle.ti;
	idle.ti.task = &idle.p;
	idle.p.flags = TASK_IDLE_THREAD;
	idle.p.class_ops = &test_idle_class;
	rq->curr = rq->idle = &idle.p;
	now_ns = 1000000000;
	update_rq_clock(rq);
	sysctl_sched_base_slice = 700000;
	sysctl_sched_features = SCHED_FEAT_BOOT;
	warn_count = 0;
	hrtick_starts = 0;
}

// A task as creation leaves it for its first wake-up.
task_struct *new_task(unsigned int i, int nice = 0, unsigned int policy = SCHED_NORMAL,
		      u64 custom_slice = 0)
{
	test_task *t = &tasks[i];

	memset(t, 0, sizeof(*t));
	task_struct *p = &t->p;
	p->stack = &t->ti;
	t->ti.task = p;
	p->policy = policy;
	p->nice_prio = p->base_prio = p->prio = NICE_TO_PRIO(nice);
	p->class_ops = &fair_class_table;
	weight_pair(nice, policy, &p->se.load);
	p->se.queue_cfs_rq = tq();
	INIT_LIST_HEAD(&p->se.task_link);
	p->se.slice = custom_slice ? custom_slice : sysctl_sched_base_slice;
	p->se.slice_custom = custom_slice != 0;
	return p;
}

// The core's side of the class calls, for a run queue of fair tasks only.

void tick(u64 ns)
{
	rq *rq = trq();

	now_ns += ns;
	rq->clock_flags = 0;
	update_rq_clock(rq);
	if (rq->curr != &idle.p)
		task_tick_fair(rq, rq->curr, 0);
}

// Block (with the sleep flags) or give way, pick, put back and switch.
void schedule_now(bool block, int extra_deq = 0)
{
	rq *rq = trq();
	task_struct *prev = rq->curr;

	// A skip request becomes an active skip, as the scheduling path does.
	rq->clock_flags = (rq->clock_flags << 1) & (CLOCK_SKIP_REQUESTED | CLOCK_SKIP_ACTIVE);
	update_rq_clock(rq);
	rq->clock_flags = CLOCK_UPDATED;
	if (block && prev != &idle.p) {
		prev->state = TS_INTERRUPTIBLE;
		if (dequeue_task_fair(rq, prev, DEQ_SLEEP | DEQ_NOCLOCK | extra_deq))
			__atomic_store_n(&prev->queued_state, 0, __ATOMIC_RELEASE);
	}
	rq_lock_state rf = {};
	task_struct *next = pick_next_task_fair(rq, prev, &rf);
	ASSERT_NE(next, RETRY_TASK);
	if (!next) {
		next = &idle.p;
		if (prev != next)
			prev->class_ops->put_prev_task(rq, prev, next);
	}
	__atomic_fetch_and(&task_thread_info(prev)->flags, ~WORK_NEED_RESCHED, __ATOMIC_RELAXED);
	rq->curr = next;
}

void wake(task_struct *p, int wake_flags = 0)
{
	rq *rq = trq();

	rq->clock_flags = 0;
	update_rq_clock(rq);
	wake_flags |= WAKE_TTWU;
	if (p->queued_state) {
		// Still queued as delayed: revive it in place.
		if (p->se.delayed)
			enqueue_task_fair(rq, p, ENQ_NOCLOCK | ENQ_DELAYED);
		if (rq->curr != p)
			wakeup_preempt(rq, p, wake_flags);
	} else {
		enqueue_task_fair(rq, p, ENQ_WAKEUP | ENQ_NOCLOCK);
		p->queued_state = ON_RQ_QUEUED;
		wakeup_preempt(rq, p, wake_flags);
	}
	p->state = TS_RUNNING;
}

void wake_new(task_struct *p)
{
	rq *rq = trq();

	rq->clock_flags = 0;
	update_rq_clock(rq);
	enqueue_task_fair(rq, p, ENQ_INITIAL | ENQ_NOCLOCK);
	p->queued_state = ON_RQ_QUEUED;
	wakeup_preempt(rq, p, WAKE_FORK);
}

// The change bracket around a new weight, as a priority change makes it.
void renice(task_struct *p, int nice)
{
	rq *rq = trq();
	bool queued = p->queued_state == ON_RQ_QUEUED, running = rq->curr == p;
	int oldprio = p->prio;
	load_weight lw;

	rq->clock_flags = 0;
	update_rq_clock(rq);
	if (queued)
		dequeue_task_fair(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task_fair(rq, p, nullptr);
	p->nice_prio = p->base_prio = p->prio = NICE_TO_PRIO(nice);
	weight_pair(nice, p->policy, &lw);
	reweight_task_fair(rq, p, &lw);
	if (queued)
		enqueue_task_fair(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		set_next_task_fair(rq, p, false);
	prio_changed_fair(rq, p, oldprio);
}

// Weight changed in place, on a queued entity.
void reweight_queued(task_struct *p, int nice)
{
	load_weight lw;

	trq()->clock_flags = 0;
	update_rq_clock(trq());
	weight_pair(nice, p->policy, &lw);
	reweight_task_fair(trq(), p, &lw);
}

u64 vdelta_of(u64 delta, u32 weight, u32 inverse)
{
	schedulable_entity se = {};

	se.load.weight = weight;
	se.load.weight_inverse = inverse;
	return virtual_delta(delta, &se);
}

}

// The virtual delta against exact division. The listed inverses are rounded
// either way, so their deltas lie within 1 in 2^15 of delta * 1024 / w (plus one
// unit) on either side; a computed inverse is rounded down, and so is its delta.
TEST(FairClass, VirtualDeltaAgainstExactDivision)
{
	static const u64 deltas[] = {
		0, 1, 999, 700000, 10000000, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ull,
		1ull << 40, (1ull << 50) + 12345,
	};

	for (unsigned int i = 0; i <= NR_NICE; i++) {
		load_weight lw;

		if (i < NR_NICE)
			weight_pair(nice_weights[i].nice, SCHED_NORMAL, &lw);
		else
			weight_pair(0, SCHED_IDLE, &lw);
		for (u64 d : deltas) {
			// floor(d * 1024 / w) without overflow.
			u64 exact = d / lw.weight * 1024 + d % lw.weight * 1024 / lw.weight;
			u64 got = vdelta_of(d, lw.weight, lw.weight_inverse);

			u64 diff = got > exact ? got - exact : exact - got;

			EXPECT_LE(diff, (exact >> 15) + 1) << "weight " << lw.weight << " delta " << d;
			got = vdelta_of(d, lw.weight, 0);
			EXPECT_LE(got, exact) << "weight " << lw.weight << " delta " << d;
			EXPECT_LE(exact - got, (exact >> 15) + 1) << "weight " << lw.weight << " delta " << d;
		}
	}
	// Nice 0 runs in real time; a weight of 2048 at half the rate.
	EXPECT_EQ(vdelta_of(123456789, 1024, 0), 123456789u);
	EXPECT_EQ(vdelta_of(1000000, 2048, 0), 499999u);
}

// Two entities on an empty queue at the given keys (virtual time - reference).
void two_at_keys(schedulable_entity *a, s64 ka, schedulable_entity *b, s64 kb, u32 weight)
{
	reset_rq(~0ull);
	schedulable_entity *both[] = { a, b };

	for (schedulable_entity *se : both) {
		memset(se, 0, sizeof(*se));
		se->load.weight = weight;
		se->queue_cfs_rq = tq();
		se->slice = 700000;
	}
	a->vruntime = tq()->zero_vruntime + u64(ka);
	b->vruntime = tq()->zero_vruntime + u64(kb);
	a->deadline = a->vruntime + 1000;
	b->deadline = b->vruntime + 1000;
	__enqueue_entity(tq(), a);
	__enqueue_entity(tq(), b);
}

// The average rounds toward minus infinity, so the entity with the smallest
// virtual time stays eligible.
TEST(FairClass, AverageRoundsDown)
{
	static const struct {
		s64 ka, kb;
		u32 weight;
		s64 avg;
	} cases[] = {
		{ -1, 0, 1024, -1 },
		{ -3, 0, 1024, -2 },
		{ 1, 2, 1024, 1 },
		{ -1, 0, 3, -1 },
		{ -5, 4, 335, -1 },
	};
	schedulable_entity a, b;

	for (const auto &c : cases) {
		two_at_keys(&a, c.ka, &b, c.kb, c.weight);
		u64 zero = tq()->zero_vruntime;

		EXPECT_TRUE(entity_eligible(tq(), &a)) << "keys " << c.ka << " " << c.kb;
		EXPECT_FALSE(entity_eligible(tq(), &b)) << "keys " << c.ka << " " << c.kb;
		EXPECT_EQ(s64(avg_vruntime(tq()) - zero), c.avg) << "keys " << c.ka << " " << c.kb;
		// The reference point moved to the average; eligibility did not change.
		EXPECT_TRUE(entity_eligible(tq(), &a)) << "keys " << c.ka << " " << c.kb;
		EXPECT_FALSE(entity_eligible(tq(), &b)) << "keys " << c.ka << " " << c.kb;
	}
	// Empty queue: the reference stays; only a running entity: its own time.
	reset_rq(~0ull);
	u64 zero = tq()->zero_vruntime;
	EXPECT_EQ(avg_vruntime(tq()), zero);
	task_struct *p = new_task(0);
	wake_new(p);
	schedule_now(false);
	ASSERT_EQ(trq()->curr, p);
	tick(1000000);
	EXPECT_EQ(avg_vruntime(tq()), p->se.vruntime);
}

// A task that saved lag L rejoins so that its lag against the new average is
// L again: the saved lag is inflated by (W + w) / W.
TEST(FairClass, PlacementInflatesLag)
{
	reset_rq(~0ull);
	task_struct *a = new_task(0), *b = new_task(1, 5);

	wake_new(a);
	schedule_now(false);
	tick(5000000);
	u64 V = avg_vruntime(tq());
	b->se.saved_lag = 300000;
	wake(b);

	u32 W = a->se.load.weight, w = b->se.load.weight;
	EXPECT_EQ(b->se.vruntime, V - u64(300000 * s64(W + w) / W));
	// The lag against the average with b in it is what b saved.
	s64 lag = s64(avg_vruntime(tq()) - b->se.vruntime);
	EXPECT_LE(lag > 300000 ? lag - 300000 : 300000 - lag, 1);
	// With nothing queued the lag is dropped: b lands on the average.
	reset_rq(~0ull);
	b = new_task(1, 5);
	b->se.saved_lag = 300000;
	V = avg_vruntime(tq());
	wake(b);
	EXPECT_EQ(b->se.vruntime, V);
	EXPECT_EQ(warn_count, 0u);
}

// A new task's first deadline is half a request away, a woken one's a whole one.
TEST(FairClass, NewTaskHalfSliceDeadline)
{
	static const struct {
		int nice;
		u64 slice;
	} cases[] = { { 0, 0 }, { 5, 0 }, { -3, 3000000 } };

	for (const auto &c : cases) {
		reset_rq(~0ull);
		task_struct *p = new_task(0, c.nice, SCHED_NORMAL, c.slice);
		u64 slice = c.slice ? c.slice : 700000;

		wake_new(p);
		u64 vslice = virtual_delta(slice, &p->se);
		EXPECT_EQ(p->se.deadline - p->se.vruntime, vslice / 2);
		EXPECT_EQ(p->se.slice, slice);
		schedule_now(false);
		schedule_now(true);
		EXPECT_FALSE(p->queued_state);
		wake(p);
		EXPECT_EQ(p->se.deadline - p->se.vruntime, vslice);
	}
}

// Sleeping while ineligible keeps the task queued, delayed, out of the runnable
// count, competing until a pick selects it, which removes it. Eligible
// sleepers and special states leave at once.
TEST(FairClass, DelayedDequeueOfIneligibleSleeper)
{
	reset_rq(~0ull);
	task_struct *a = new_task(0), *b = new_task(1);

	wake_new(a);
	schedule_now(false);
	wake_new(b);
	tick(3000000);			// a ran ahead: not eligible
	ASSERT_FALSE(entity_eligible(tq(), &a->se));
	a->state = TS_INTERRUPTIBLE;
	EXPECT_FALSE(dequeue_task_fair(trq(), a, DEQ_SLEEP | DEQ_NOCLOCK));
	EXPECT_TRUE(a->se.delayed);
	EXPECT_TRUE(a->se.on_queue);
	EXPECT_EQ(a->queued_state, ON_RQ_QUEUED);
	EXPECT_EQ(tq()->h_nr_queued, 2u);
	EXPECT_EQ(tq()->h_nr_runnable, 1u);
	EXPECT_EQ(trq()->nr_running, 2u);

	// Not eligible: the pick takes b and a stays, delayed.
	rq_lock_state rf = {};
	EXPECT_EQ(pick_next_task_fair(trq(), a, &rf), b);
	trq()->curr = b;
	EXPECT_TRUE(a->se.delayed);
	EXPECT_EQ(trq()->nr_running, 2u);

	// Once b has run past it, a is selected and leaves; b goes on.
	tick(4000000);
	ASSERT_TRUE(entity_eligible(tq(), &a->se));
	EXPECT_EQ(pick_next_task_fair(trq(), b, &rf), b);
	EXPECT_FALSE(a->se.delayed);
	EXPECT_FALSE(a->se.on_queue);
	EXPECT_EQ(a->queued_state, 0);
	EXPECT_EQ(trq()->nr_running, 1u);
	EXPECT_EQ(tq()->h_nr_runnable, 1u);

	// b alone is always eligible: it leaves at once.
	b->state = TS_INTERRUPTIBLE;
	EXPECT_TRUE(dequeue_task_fair(trq(), b, DEQ_SLEEP | DEQ_NOCLOCK));

	// An ineligible task stopping in a special state is not delayed.
	reset_rq(~0ull);
	a = new_task(0);
	b = new_task(1);
	wake_new(a);
	schedule_now(false);
	wake_new(b);
	tick(3000000);
	EXPECT_TRUE(dequeue_task_fair(trq(), a, DEQ_SLEEP | DEQ_SPECIAL | DEQ_NOCLOCK));
	EXPECT_FALSE(a->se.delayed);
	EXPECT_EQ(tq()->h_nr_queued, 1u);
	EXPECT_EQ(warn_count, 0u);
}

// A delayed task woken with positive lag restarts at the average; with
// non-positive lag it keeps its place.
TEST(FairClass, DelayZeroOnWake)
{
	for (int positive = 0; positive < 2; positive++) {
		reset_rq(~0ull);
		task_struct *a = new_task(0), *b = new_task(1), *c = new_task(2);

		wake_new(a);
		schedule_now(false);
		wake_new(b);
		wake_new(c);
		tick(1500000);
		ASSERT_FALSE(entity_eligible(tq(), &a->se));
		schedule_now(true);		// a sleeps, delayed
		ASSERT_TRUE(a->se.delayed);
		ASSERT_NE(trq()->curr, a);
		if (positive) {
			// The runner moves the average past a (no pick meets a meanwhile).
			for (int i = 0; i < 40 && s64(avg_vruntime(tq()) - a->se.vruntime) <= 0; i++)
				tick(1000000);
			ASSERT_TRUE(s64(avg_vruntime(tq()) - a->se.vruntime) > 0);
		}
		u64 v = a->se.vruntime, d = a->se.deadline;
		wake(a);
		EXPECT_FALSE(a->se.delayed);
		EXPECT_EQ(tq()->h_nr_runnable, 3u);
		if (positive) {
			EXPECT_EQ(a->se.saved_lag, 0);
			EXPECT_EQ(a->se.vruntime, tq()->zero_vruntime);
			EXPECT_EQ(a->se.deadline, a->se.vruntime + 700000);
		} else {
			EXPECT_EQ(a->se.vruntime, v);
			EXPECT_EQ(a->se.deadline, d);
		}
	}
	EXPECT_EQ(warn_count, 0u);
}

// A dequeue that is not a sleep keeps the rest of the request relative and
// restores it on the enqueue that follows.
TEST(FairClass, SaveKeepsRelativeDeadline)
{
	reset_rq(~0ull);
	task_struct *a = new_task(0), *b = new_task(1);

	wake_new(a);
	schedule_now(false);
	wake_new(b);
	tick(200000);
	s64 left = s64(b->se.deadline - b->se.vruntime);
	dequeue_task_fair(trq(), b, DEQ_SAVE | DEQ_NOCLOCK);
	EXPECT_TRUE(b->se.deadline_relative);
	EXPECT_EQ(s64(b->se.deadline), left);
	enqueue_task_fair(trq(), b, ENQ_RESTORE | ENQ_NOCLOCK);
	EXPECT_FALSE(b->se.deadline_relative);
	EXPECT_EQ(s64(b->se.deadline - b->se.vruntime), left);
}

// Reweighting a queued entity from 1024 to 2048 halves its lag and its
// relative deadline in virtual time.
TEST(FairClass, ReweightQueuedHalvesLagAndDeadline)
{
	reset_rq(~0ull);
	task_struct *a = new_task(0), *b = new_task(1), *c = new_task(2);

	wake_new(a);
	schedule_now(false);
	wake_new(b);
	wake_new(c);
	tick(2000000);
	u64 V = avg_vruntime(tq());
	s64 lag = s64(V - b->se.vruntime), rel = s64(b->se.deadline - V);
	load_weight lw = { 2048, 0 };

	reweight_task_fair(trq(), b, &lw);
	EXPECT_EQ(b->se.saved_lag, lag / 2);
	EXPECT_EQ(b->se.vruntime, V - u64(lag / 2));
	EXPECT_EQ(s64(b->se.deadline - V), rel / 2);
	EXPECT_EQ(b->se.load.weight, 2048u);
	EXPECT_EQ(tq()->load.weight, 1024u * 2 + 2048u);
}

// Slice requests of the attribute call are clamped to 0.1 .. 100 ms; 0 returns
// to the base slice.
TEST(FairClass, SliceClamps)
{
	static const struct {
		u64 runtime;
		u64 slice;
		bool custom;
	} cases[] = {
		{ 50000, 100000, true },
		{ 100000, 100000, true },
		{ 3000000, 3000000, true },
		{ 200000000, 100000000, true },
		{ 0, 700000, false },
	};

	reset_rq(~0ull);
	for (const auto &c : cases) {
		task_struct *p = new_task(0);
		sched_attributes attr = {};

		attr.size = sizeof(attr);
		attr.nice = 3;
		attr.runtime = c.runtime;
		__setparam_fair(p, &attr);
		EXPECT_EQ(p->se.slice, c.slice);
		EXPECT_EQ(bool(p->se.slice_custom), c.custom);
		EXPECT_EQ(p->nice_prio, 123);
	}
}

// The base slice grows with the logarithm of the online processors, up to 8.
TEST(FairClass, BaseSliceScalesWithProcessors)
{
	static const struct {
		int cpus;
		unsigned int slice;
	} cases[] = {
		{ 1, 700000 }, { 2, 1400000 }, { 4, 2100000 }, { 8, 2800000 }, { 16, 2800000 },
	};

	for (const auto &c : cases) {
		atomic_set(&__num_online_cpus, c.cpus);
		sched_init_granularity();
		EXPECT_EQ(sysctl_sched_base_slice, c.slice) << c.cpus << " processors";
	}
	// Linear and no scaling; writing the slice sets the one-processor value.
	atomic_set(&__num_online_cpus, 4);
	sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LINEAR;
	sched_init_granularity();
	EXPECT_EQ(sysctl_sched_base_slice, 2800000u);
	sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_NONE;
	sched_init_granularity();
	EXPECT_EQ(sysctl_sched_base_slice, 700000u);
	sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
	sysctl_sched_base_slice = 3000000;
	EXPECT_EQ(sched_update_scaling(), 0);
	sched_init_granularity();
	EXPECT_EQ(sysctl_sched_base_slice, 3000000u);
	atomic_set(&__num_online_cpus, 1);
	sysctl_sched_base_slice = 700000;
	sched_update_scaling();
	sched_init_granularity();
	EXPECT_EQ(sysctl_sched_base_slice, 700000u);
}

// Who preempts whom at a wake-up. The running task starts alone (protected up
// to its deadline); a second task of its policy joins with lag other_lag
// without preempting it; the runner runs `ran` ns; then p wakes with lag p_lag,
// far enough behind that its deadline comes first.
TEST(FairClass, WakeupPreemptionTable)
{
	static const struct {
		const char *what;
		unsigned int curr_policy;
		u64 curr_slice;
		s64 other_lag;
		unsigned int p_policy;
		u64 p_slice;
		int wake_flags;
		bool curr_eligible;	// before p wakes
		bool preempts;
		bool cancelled;		// the runner's protection ended
	} cases[] = {
		{ "idle-policy runner, normal waker", SCHED_IDLE, 0, 0, SCHED_NORMAL, 0, 0, false, true, true },
		{ "normal runner, idle-policy waker", SCHED_NORMAL, 0, 0, SCHED_IDLE, 0, 0, false, false, false },
		{ "normal runner, batch waker", SCHED_NORMAL, 0, 0, SCHED_BATCH, 0, 0, false, false, false },
		{ "eligible protected runner", SCHED_NORMAL, 0, -2000000, SCHED_NORMAL, 0, 0, true, false, false },
		{ "ineligible runner", SCHED_NORMAL, 0, 0, SCHED_NORMAL, 0, 0, false, true, false },
		{ "batch runner, ineligible", SCHED_BATCH, 0, 0, SCHED_NORMAL, 0, 0, false, true, false },
		{ "eligible protected runner, shorter waker", SCHED_NORMAL, 3000000, -2000000, SCHED_NORMAL, 300000, 0, true, true, true },
		{ "eligible protected runner, shorter fork", SCHED_NORMAL, 3000000, -2000000, SCHED_NORMAL, 300000, WAKE_FORK, true, true, true },
		// A fork never preempts through the pick, even where a wake-up would.
		{ "ineligible runner, fork", SCHED_NORMAL, 0, 0, SCHED_NORMAL, 0, WAKE_FORK, false, false, false },
	};

	for (const auto &c : cases) {
		reset_rq(~0ull);
		task_struct *curr = new_task(0, 0, c.curr_policy, c.curr_slice);

		wake_new(curr);
		schedule_now(false);
		ASSERT_EQ(trq()->curr, curr) << c.what;
		task_struct *other = new_task(2, 0, c.curr_policy);
		other->se.saved_lag = c.other_lag;
		wake(other);
		tick(100000);
		ASSERT_FALSE(need_resched_of(curr)) << c.what;
		ASSERT_TRUE(slice_protected(&curr->se)) << c.what;
		ASSERT_EQ(entity_eligible(tq(), &curr->se), c.curr_eligible) << c.what;

		task_struct *p = new_task(1, 0, c.p_policy, c.p_slice);
		p->se.saved_lag = 3000000;
		if (c.wake_flags & WAKE_FORK)
			wake_new(p);
		else
			wake(p);
		if (c.p_policy == SCHED_NORMAL)
			EXPECT_TRUE(s64(p->se.deadline - curr->se.deadline) < 0) << c.what;
		EXPECT_EQ(need_resched_of(curr), c.preempts) << c.what;
		EXPECT_EQ(!slice_protected(&curr->se), c.cancelled) << c.what;

		// A pending request ends the check: the protection stays as it is.
		task_struct *q = new_task(3, 0, SCHED_NORMAL, 100000);
		u64 until = curr->se.protect_until;
		if (c.preempts) {
			q->se.saved_lag = 3000000;
			wake(q);
			EXPECT_EQ(curr->se.protect_until, until) << c.what;
		}
	}
	EXPECT_EQ(warn_count, 0u);
}

// A waker that does not preempt narrows the runner's protection to the
// shortest slice queued.
TEST(FairClass, WakeupNarrowsProtection)
{
	reset_rq(~0ull);
	task_struct *curr = new_task(0, 0, SCHED_NORMAL, 3000000);

	wake_new(curr);
	schedule_now(false);
	EXPECT_EQ(curr->se.protect_until, curr->se.deadline);
	task_struct *other = new_task(1);
	other->se.saved_lag = -2000000;
	wake(other);
	EXPECT_FALSE(need_resched_of(curr));
	EXPECT_EQ(curr->se.protect_until, curr->se.vruntime + 700000);
	tick(800000);
	EXPECT_TRUE(need_resched_of(curr));
}

// Yield: the only task does nothing; an eligible one gives up its request; an
// ineligible one keeps its place.
TEST(FairClass, Yield)
{
	reset_rq(~0ull);
	task_struct *a = new_task(0), *b = new_task(1);

	wake_new(a);
	schedule_now(false);
	tick(100000);
	u64 v = a->se.vruntime, d = a->se.deadline;
	yield_task_fair(trq());
	EXPECT_EQ(a->se.vruntime, v);
	EXPECT_EQ(a->se.deadline, d);

	wake_new(b);
	ASSERT_TRUE(entity_eligible(tq(), &a->se));
	d = a->se.deadline;
	yield_task_fair(trq());
	EXPECT_EQ(a->se.vruntime, d);
	EXPECT_EQ(a->se.deadline, d + 700000);
	schedule_now(false);
	EXPECT_EQ(trq()->curr, b);

	tick(600000);
	ASSERT_FALSE(entity_eligible(tq(), &b->se));
	v = b->se.vruntime;
	yield_task_fair(trq());
	EXPECT_EQ(b->se.vruntime, v);
}

// With the high-resolution tick off, no slice timer is ever started.
TEST(FairClass, NoSliceTimerWithHrtickOff)
{
	reset_rq(~0ull);
	for (unsigned int i = 0; i < 3; i++)
		wake_new(new_task(i));
	for (int i = 0; i < 20; i++) {
		schedule_now(false);
		tick(500000);
	}
	EXPECT_EQ(hrtick_starts, 0);
}

// Random sequences against the reference queue.

class FairModel {
public:
	explicit FairModel(u64 origin_zero)
	{
		reset_rq(origin_zero);
		origin = tq()->zero_vruntime;
		m.ents = ents;
		m.n = NR_TASKS;
		m.vd = vdelta_of;
		m.clock = s64(now_ns);
		m.zero = 0;
	}

	// False at the first difference (reported with where it happened).
	bool run(unsigned int seed, int steps);

private:
	u64 origin;
	fref::ent ents[NR_TASKS];
	fref::queue m;
	bool started[NR_TASKS] = {};
	bool dead[NR_TASKS] = {};
	unsigned int rnd = 1, seed = 0;
	int at = 0;

	unsigned int next(unsigned int n)
	{
		rnd = rnd * 1103515245 + 12345;
		return (rnd >> 8) % n;
	}

	static task_struct *task(unsigned int i) { return &tasks[i].p; }
	fref::ent *ent_of(task_struct *p)
	{
		for (unsigned int i = 0; i < NR_TASKS; i++)
			if (p == task(i))
				return &ents[i];
		return nullptr;
	}
	fref::ent *ent_of_se(schedulable_entity *se)
	{
		return se ? ent_of(container_of(se, &task_struct::se)) : nullptr;
	}
	fref::ent *curr_ent() { return ent_of(trq()->curr); }

	void m_preempt(fref::ent &e, int wake_flags)
	{
		if (!curr_ent())
			m.resched = true;
		else
			m.wakeup_preempt(*curr_ent(), e, wake_flags);
	}

	void m_schedule(bool block, int extra_deq, fref::ent *prev);
	void step(int k);
	bool compare();
	bool check_tree();
	void start(unsigned int i);
};

void FairModel::start(unsigned int i)
{
	static const struct {
		int nice;
		unsigned int policy;
		u64 slice;
	} kinds[NR_TASKS] = {
		{ 0, SCHED_NORMAL, 0 }, { 0, SCHED_NORMAL, 0 }, { 5, SCHED_NORMAL, 0 },
		{ -5, SCHED_NORMAL, 0 }, { 0, SCHED_NORMAL, 300000 }, { 10, SCHED_NORMAL, 3000000 },
		{ 0, SCHED_BATCH, 0 }, { 0, SCHED_IDLE, 0 },
	};
	task_struct *p = new_task(i, kinds[i].nice, kinds[i].policy, kinds[i].slice);
	fref::ent &e = ents[i];

	e = fref::ent();
	e.weight = p->se.load.weight;
	e.inv = p->se.load.weight_inverse;
	e.policy = int(kinds[i].policy);
	e.slice = p->se.slice;
	e.custom = p->se.slice_custom;
	// Creation leaves virtual time and deadline at 0.
	e.v = s64(0 - origin);
	e.deadline = s64(0 - origin);
	started[i] = true;
	wake_new(p);
	m.enqueue(e, fref::ENQ_INITIAL);
	e.queued_state = 1;
	m_preempt(e, fref::WAKE_FORK);
}

void FairModel::m_schedule(bool block, int extra_deq, fref::ent *prev)
{
	if (block && prev && m.dequeue_entities(*prev, fref::DEQ_SLEEP | extra_deq) > 0)
		prev->queued_state = 0;
	fref::ent *next = m.pick_task();
	if (!next) {
		if (prev)
			m.put_prev(*prev);
	} else if (!prev) {
		m.set_next(*next, true);
	} else if (next != prev) {
		m.put_prev(*prev);
		m.set_next(*next, true);
	}
	m.resched = false;
}

void FairModel::step(int k)
{
	task_struct *curr = trq()->curr;
	fref::ent *ce = curr_ent();
	unsigned int i = next(NR_TASKS);
	task_struct *p = task(i);
	fref::ent &e = ents[i];

	switch (k) {
	case 0: {	// run, then switch if asked to
		u64 ns = next(8) ? 1 + next(2000000) : 1 + next(30000000);

		tick(ns);
		m.clock = s64(now_ns);
		if (ce)
			m.update_curr();
		// The next scheduling point may come a while later.
		if (need_resched_of(curr) && next(4)) {
			schedule_now(false);
			m_schedule(false, 0, ce);
		}
		break;
	}
	case 1: {	// the running task blocks
		if (!ce)
			break;
		int special = next(6) ? 0 : DEQ_SPECIAL;

		schedule_now(true, special);
		m_schedule(true, special, ce);
		break;
	}
	case 2:		// a sleeper wakes, or a new task starts
		if (dead[i])
			break;
		if (!started[i]) {
			start(i);
		} else if (p->state != TS_RUNNING) {
			wake(p);
			if (e.queued_state) {
				if (e.delayed)
					m.enqueue(e, fref::ENQ_DELAYED);
				if (curr != p)
					m_preempt(e, fref::WAKE_TTWU);
			} else {
				m.enqueue(e, fref::ENQ_WAKEUP);
				e.queued_state = 1;
				m_preempt(e, fref::WAKE_TTWU);
			}
		}
		// Sometimes the request stays pending across the next events.
		if (need_resched_of(trq()->curr) && next(2)) {
			fref::ent *prev = curr_ent();

			schedule_now(false);
			m_schedule(false, 0, prev);
		}
		break;
	case 3: {	// a new nice value through the change bracket
		if (!started[i] || dead[i] || p->policy == SCHED_IDLE)
			break;
		int nice = nice_weights[next(NR_NICE)].nice;
		bool queued = e.queued_state == 1, running = curr == p;
		int oldprio = p->prio;

		renice(p, nice);
		if (queued)
			m.dequeue_entities(e, fref::DEQ_SAVE);
		if (running)
			m.put_prev(e);
		m.reweight(e, p->se.load.weight, p->se.load.weight_inverse);
		if (queued)
			m.enqueue(e, fref::ENQ_RESTORE);
		if (running)
			m.set_next(e, false);
		if (queued && m.nr_queued != 1) {
			if (running) {
				if (NICE_TO_PRIO(nice) > oldprio)
					m.resched = true;
			} else {
				m_preempt(e, 0);
			}
		}
		break;
	}
	case 4:		// a new weight in place
		if (!started[i] || dead[i] || !e.on_queue || p->policy == SCHED_IDLE)
			break;
		reweight_queued(p, nice_weights[next(NR_NICE)].nice);
		m.clock = s64(now_ns);
		m.reweight(e, p->se.load.weight, p->se.load.weight_inverse);
		break;
	case 5:		// the running task yields
		if (!ce)
			break;
		trq()->clock_flags = 0;
		yield_task_fair(trq());
		m.yield(*ce);
		schedule_now(false);
		m_schedule(false, 0, ce);
		break;
	case 6:		// a delayed sleeper exits
		if (!started[i] || dead[i] || p->state == TS_RUNNING || !e.queued_state)
			break;
		now_ns += 1;
		trq()->clock_flags = 0;
		task_dead_fair(p);
		m.clock = s64(now_ns);
		m.dequeue_entities(e, fref::DEQ_SLEEP | fref::DEQ_DELAYED);
		dead[i] = true;
		break;
	}
}

// A difference is reported once, with the seed, the step and the task.
#define SAME(a, b, who)                                                                      \
	do {                                                                                 \
		if (!((a) == (b))) {                                                         \
			EXPECT_EQ(a, b) << "seed " << seed << " step " << at << " " << who; \
			return false;                                                        \
		}                                                                            \
	} while (0)

// Every field both keep, virtual times through the origin.
bool FairModel::compare()
{
	cfs_rq *q = tq();

	SAME(m.overflow, false, "the reference's sums left 63 bits");
	for (unsigned int i = 0; i < NR_TASKS; i++) {
		if (!started[i])
			continue;
		schedulable_entity &se = task(i)->se;
		fref::ent &e = ents[i];

		SAME(s64(se.vruntime - origin), e.v, "task " << i);
		SAME(bool(se.deadline_relative), e.rel, "task " << i);
		SAME(e.rel ? s64(se.deadline) : s64(se.deadline - origin), e.deadline, "task " << i);
		SAME(se.saved_lag, e.saved_lag, "task " << i);
		SAME(se.slice, e.slice, "task " << i);
		SAME(bool(se.on_queue), e.on_queue, "task " << i);
		SAME(bool(se.delayed), e.delayed, "task " << i);
		SAME(se.load.weight, e.weight, "task " << i);
		SAME(se.sum_exec_runtime, e.sum_exec, "task " << i);
		SAME(task(i)->queued_state, e.queued_state, "task " << i);
		if (&e == m.curr)
			SAME(s64(se.protect_until - origin), e.protect_until, "task " << i);
	}
	SAME(curr_ent(), m.curr, "running task");
	SAME(ent_of_se(q->running_entity), m.curr, "running entity");
	SAME(ent_of_se(q->next_buddy), m.buddy, "next buddy");
	SAME(q->nr_queued, m.nr_queued, "queue");
	SAME(q->h_nr_queued, m.h_queued, "queue");
	SAME(q->h_nr_runnable, m.h_runnable, "queue");
	SAME(q->h_nr_idle, m.h_idle, "queue");
	SAME(trq()->nr_running, m.nr_running, "run queue");
	SAME(s64(q->zero_vruntime - origin), m.zero, "reference point");
	SAME(need_resched_of(trq()->curr), m.resched, "reschedule request");
	SAME(warn_count, 0u, warn_text);
	return check_tree();
}

// The tree in deadline order with its cached leftmost node, the sums over it
// and every node's subtree summaries, recomputed from scratch.
bool FairModel::check_tree()
{
	cfs_rq *q = tq();
	u64 key_sum = 0, wsum = 0, load = 0;
	fref::ent *prev = nullptr;
	unsigned int in_tree = 0;

	for (schedulable_entity *se : rb_entries<&schedulable_entity::tree_node>(&q->timeline)) {
		fref::ent *e = ent_of_se(se);

		SAME(e->in_tree, true, "tree member");
		if (prev)
			SAME(prev->deadline < e->deadline ||
				     (prev->deadline == e->deadline && prev->seq < e->seq),
			     true, "tree order");
		prev = e;
		in_tree++;
		key_sum += u64(s64(se->vruntime - q->zero_vruntime)) * se->load.weight;
		wsum += se->load.weight;

		u64 minv = se->vruntime, mins = se->slice, maxs = se->slice;
		rb_node *children[] = { se->tree_node.left, se->tree_node.right };

		for (rb_node *c : children) {
			if (!c)
				continue;
			schedulable_entity *ce = container_of(c, &schedulable_entity::tree_node);
			if (s64(ce->subtree_min_vruntime - minv) < 0)
				minv = ce->subtree_min_vruntime;
			mins = min(mins, ce->subtree_min_slice);
			maxs = max(maxs, ce->subtree_max_slice);
		}
		SAME(se->subtree_min_vruntime, minv, "subtree summary");
		SAME(se->subtree_min_slice, mins, "subtree summary");
		SAME(se->subtree_max_slice, maxs, "subtree summary");
	}
	for (const fref::ent &e : ents) {
		if (e.in_tree)
			in_tree--;
		if (e.on_queue)
			load += e.weight;
	}
	SAME(in_tree, 0u, "tree members");
	fref::ent *first = nullptr;
	if (rb_node *l = rb_first_cached(&q->timeline))
		first = ent_of_se(container_of(l, &schedulable_entity::tree_node));
	SAME(first, m.leftmost(), "leftmost");
	SAME(u64(q->weighted_key_sum), key_sum, "weighted sum");
	SAME(q->weight_sum, wsum, "weight sum");
	SAME(u64(q->load.weight), load, "queue weight");
	return true;
}

bool FairModel::run(unsigned int s, int steps)
{
	// The mix: mostly running and waking, some sleeping and changes.
	static const int kinds[] = { 0, 0, 0, 0, 1, 1, 2, 2, 2, 3, 4, 5, 6 };

	seed = rnd = s;
	for (at = 0; at < steps; at++) {
		step(kinds[next(sizeof(kinds) / sizeof(kinds[0]))]);
		if (!compare())
			return false;
	}
	return true;
}

TEST(FairClass, RandomSequencesAgainstReference)
{
	// The boot reference (2^64 - 2^20: times wrap at once), the signed
	// boundary, and far from both.
	static const u64 origins[] = { ~0ull, (1ull << 63) - (1ull << 24), 1ull << 40 };
	unsigned int seed = 1;

	for (u64 origin : origins)
		for (int round = 0; round < 4; round++, seed++) {
			FairModel model(origin);

			if (!model.run(seed, 2500))
				return;
		}
}
