// The fair class on two processors with one domain over both, as a two-CPU
// board builds it: wake-up placement (the affine choice, wide wakes, the
// hint, new tasks), the newly-idle dice and early exits, and the tickless
// idle set with its kicks. The run queues are the scheduler core's own, set
// up by core_env; their loads are set by hand.
#include <gtest/gtest.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

#include <vorna/jiffies.h>
#include <vorna/string.h>

namespace {

// The "PKG" domain of each processor: both CPUs, two one-CPU groups.
struct two_cpu_domains {
	sched_domain sd[2];
	sched_group sg[2];
	group_capacity sgc[2];
} dom;

void build_domains()
{
	memset(static_cast<void *>(&dom), 0, sizeof(dom));
	for (int c = 0; c < 2; c++) {
		group_capacity *sgc = &dom.sgc[c];
		sched_group *sg = &dom.sg[c];
		sched_domain *sd = &dom.sd[c];

		sgc->capacity = sgc->least_capacity = sgc->most_capacity = 1024;
		cpumask_set_cpu(c, &sgc->balance_mask);
		sg->cpu_count = sg->core_count = 1;
		sg->capacity = sgc;
		cpumask_set_cpu(c, &sg->span);
		sg->next = &dom.sg[1 - c];
		sd->groups = sg;
		sd->flags = SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK | SD_WAKE_AFFINE |
			    SD_PREFER_SIBLING;
		sd->imbalance_pct = 117;
		sd->busy_factor = 16;
		sd->min_interval = 2;
		sd->longest_interval = 4;
		sd->cache_nice_tries = 1;
		sd->balance_period = 2;
		sd->newidle_calls = 512;
		sd->newidle_successes = 256;
		sd->newidle_ratio = 512;
		sd->span_count = 2;
		cpumask_set_cpu(0, &sd->span);
		cpumask_set_cpu(1, &sd->span);
		sd->name = "PKG";
		sd->last_balance = sd->newidle_cost_decay_time = jiffies;
		cpu_rq(c)->sd = sd;
		cpu_rq(c)->cpu_capacity = 1024;
		per_cpu(llc_size, c) = 1;
		// Each processor is a cache level of its own, as the domain build sets it.
		per_cpu(llc_id, c) = per_cpu(share_id, c) = c;
	}
}

// Two processors with their domains; the test runs as CPU 0's only task, so
// CPU 0 is busy and CPU 1 idle. A second past boot, so that the hierarchical
// load of this jiffy is computed afresh.
void reset()
{
	jiffies = 1000;
	env_reset();
	build_domains();
	memset(static_cast<void *>(&nohz_state), 0, sizeof(nohz_state));
	env_current()->wake_flip_count = 0;
	env_current()->last_woken = nullptr;
	env_current()->wake_flip_decay_time = jiffies;
}

// CPU cpu runs `runner` as its one task.
void make_busy(int cpu, task_struct *runner)
{
	rq *rq = cpu_rq(cpu);

	rq->curr = runner;
	rq->nr_running = 1;
	rq->fair_rq.h_nr_queued = rq->fair_rq.h_nr_runnable = 1;
}

int place(task_struct *p, int prev, int flags)
{
	return fair_class_table.select_task_rq(p, prev, flags);
}

// ---- Wake-up placement ----

TEST(FairPlacement, WakeeOfAnIdlePreviousCpuGoesBackThere)
{
	reset();
	env_task wakee(1);

	make_busy(0, env_current());
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU), 1);
	// A waker about to sleep as its CPU's only task wins even so.
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_SYNC), 0);
}

TEST(FairPlacement, SyncWakeFromTheOnlyTaskComesToTheWaker)
{
	reset();
	env_task wakee(1), other(1);

	make_busy(0, env_current());
	make_busy(1, other.task);
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_SYNC), 0);
	// A delayed task on the waker's queue does not count as a second one.
	cpu_rq(0)->nr_running = 2;
	cpu_rq(0)->fair_rq.h_nr_queued = 2;
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_SYNC), 0);
	// A second runnable task does: the loads decide, and prev carries none.
	cpu_rq(0)->fair_rq.h_nr_runnable = 2;
	cpu_rq(0)->fair_rq.avg.load_avg = 2000;
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_SYNC), 1);
	// Equal loads: a sync wake wins the tie.
	cpu_rq(0)->fair_rq.avg.load_avg = 0;
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_SYNC), 0);
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU), 1);
}

// Both busy, no sync: the waker's CPU wins when its load with the wakee's
// added stays below prev's load without it, prev weighted by 108%. prev carries
// 2047 of which the wakee's share is 1024 * 2047 / 2048 = 1023; so this wins
// while (load + 1023) * 100 < 1024 * 108, that is up to a load of 82.
TEST(FairPlacement, BusyCpusChooseByLoadWithBiasTowardsPrev)
{
	static const struct {
		u32 this_load;
		int expect;
	} cases[] = { { 0, 0 }, { 82, 0 }, { 83, 1 }, { 2000, 1 } };

	for (const auto &c : cases) {
		reset();
		env_task wakee(1), other(1);

		make_busy(0, env_current());
		make_busy(1, other.task);
		wakee.task->se.avg.load_avg = 1024;
		cpu_rq(1)->fair_rq.avg.load_avg = 2047;
		cpu_rq(0)->fair_rq.avg.load_avg = c.this_load;
		EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU), c.expect) << "load " << c.this_load;
	}
}

// With one CPU per cache, both counts at 1 or more make the wake wide: the
// affine choice is skipped and the wakee stays on prev.
TEST(FairPlacement, WideWakesSkipTheAffineChoice)
{
	static const struct {
		unsigned int waker_flips, wakee_flips;
		int expect;
	} cases[] = { { 0, 0, 0 }, { 5, 0, 0 }, { 0, 5, 0 }, { 1, 1, 1 }, { 3, 7, 1 } };

	for (const auto &c : cases) {
		reset();
		env_task wakee(1), other(1);

		make_busy(0, env_current());
		make_busy(1, other.task);
		// Woken before: the count does not move on this wake.
		env_current()->last_woken = wakee.task;
		env_current()->wake_flip_count = c.waker_flips;
		wakee.task->wake_flip_count = c.wakee_flips;
		EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_SYNC), c.expect)
			<< c.waker_flips << " and " << c.wakee_flips;
	}
}

TEST(FairPlacement, WakerCountsSwitchesOfItsWakeeAndHalvesThemEachSecond)
{
	reset();
	env_task a(1), b(1);
	task_struct *waker = env_current();

	place(a.task, 1, WAKE_TTWU);
	place(a.task, 1, WAKE_TTWU);
	EXPECT_EQ(waker->wake_flip_count, 1u);
	place(b.task, 1, WAKE_TTWU);
	place(a.task, 1, WAKE_TTWU);
	place(b.task, 1, WAKE_TTWU);
	EXPECT_EQ(waker->wake_flip_count, 4u);
	// Exactly a second later: not yet.
	jiffies = jiffies + HZ;
	place(b.task, 1, WAKE_TTWU);
	EXPECT_EQ(waker->wake_flip_count, 4u);
	jiffies = jiffies + 1;
	place(b.task, 1, WAKE_TTWU);
	EXPECT_EQ(waker->wake_flip_count, 2u);
	EXPECT_EQ(waker->wake_flip_decay_time, jiffies);
}

TEST(FairPlacement, CurrentCpuHintHoldsOnlyWhereTheTaskMayRun)
{
	reset();
	env_task wakee(1);

	make_busy(0, env_current());
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_CURRENT_CPU), 0);
	cpumask_clear_cpu(0, &wakee.task->allowed_mask);
	wakee.task->allowed_cpu_count = 1;
	EXPECT_EQ(place(wakee.task, 1, WAKE_TTWU | WAKE_CURRENT_CPU), 1);
}

TEST(FairPlacement, NewTaskGoesToTheGroupWithMoreIdleCpus)
{
	reset();
	env_task child(0), other(1);

	make_busy(0, env_current());
	EXPECT_EQ(place(child.task, 0, WAKE_FORK), 1);
	EXPECT_EQ(place(child.task, 0, WAKE_EXEC), 1);
	// Equally busy: the local group is as good.
	make_busy(1, other.task);
	EXPECT_EQ(place(child.task, 0, WAKE_FORK), 0);
}

TEST(FairPlacement, UtilisationStaysWithinOneCpu)
{
	reset();
	cfs_rq *q = &cpu_rq(1)->fair_rq;

	q->avg.util_avg = 1500;
	EXPECT_EQ(cpu_util(1, nullptr, false), 1024u);
	q->avg.util_avg = 300;
	q->avg.runnable_avg = 700;
	EXPECT_EQ(cpu_util(1, nullptr, false), 300u);
	EXPECT_EQ(cpu_util(1, nullptr, true), 700u);
	q->avg.runnable_avg = 5000;
	EXPECT_EQ(cpu_util(1, nullptr, true), 1024u);

	// A task on that CPU is taken out, not below 0.
	env_task t(1);
	t.task->se.avg.util_avg = 200;
	EXPECT_EQ(cpu_util(1, t.task, false), 100u);
	t.task->se.avg.util_avg = 400;
	EXPECT_EQ(cpu_util(1, t.task, false), 0u);
	cpu_rq(0)->fair_rq.avg.util_avg = 250;
	EXPECT_EQ(cpu_util(0, t.task, false), 250u);
}

// ---- Newly-idle balancing ----

// Over every roll: at ratio 0 two rolls in 1024 try, a success weighing 1024;
// at the initial 512, 514 rolls try and a success weighs 2; at 1023 every roll.
TEST(NewlyIdle, DiceTriesInProportionToTheSuccessRatio)
{
	static const struct {
		unsigned int ratio, tries, weight;
	} cases[] = { { 0, 2, 1024 }, { 512, 514, 2 }, { 1023, 1024, 1 } };

	for (const auto &c : cases) {
		unsigned int tries = 0;

		for (u32 d = 0; d < 1024; d++) {
			unsigned int w = sched_newidle_dice(d, c.ratio);

			if (!w)
				continue;
			tries++;
			EXPECT_EQ(w, c.weight) << "ratio " << c.ratio;
		}
		EXPECT_EQ(tries, c.tries) << "ratio " << c.ratio;
	}
}

// CPU 1 goes idle (its idle task current) with the lock held and the clock read.
int newly_idle_on_cpu1()
{
	rq *rq = cpu_rq(1);
	rq_lock_state rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	int ret = sched_balance_newidle(rq, &rf);
	rq_unlock(rq, &rf);
	return ret;
}

TEST(NewlyIdle, PendingWakeUpEndsAtOnceAndKeepsIdleSince)
{
	reset();
	rq *rq = cpu_rq(1);

	env_run_on(1);
	rq->wakeups_pending = 1;
	rq->idle_since = 77;
	env_clock = 5000;
	EXPECT_EQ(newly_idle_on_cpu1(), 0);
	EXPECT_EQ(rq->idle_since, 77u);
}

// Nothing is overloaded, or the CPU expects to be idle shorter than balancing
// costs: no pass, next_balance only moves to the domain's next balance, and
// the CPU asks itself to refresh blocked load before it sleeps.
TEST(NewlyIdle, NoPassWithoutOverloadOrIdleTime)
{
	for (int c = 0; c < 2; c++) {
		reset();
		env_run_on(1);
		rq *rq = cpu_rq(1);
		sched_domain *sd = rq->sd;

		def_root_domain.overload_flag = c == 1;
		if (c == 1)
			sd->max_newidle_lb_cost = rq->avg_idle + 1;
		rq->next_balance = jiffies + 500;
		nohz_state.blocked_load_pending = 1;
		nohz_state.next_blocked = jiffies;
		env_clock = 9000;
		EXPECT_EQ(newly_idle_on_cpu1(), 0) << c;
		EXPECT_EQ(rq->idle_since, 9000u);
		EXPECT_EQ(sd->newidle_calls, 512u);
		// balance_period 2 ms is one jiffy.
		EXPECT_EQ(rq->next_balance, jiffies + 1);
		EXPECT_EQ(unsigned(atomic_read(&rq->nohz_kick_flags)), KICK_NEWIDLE);
	}
}

TEST(NewlyIdle, NoSelfKickWhileBlockedLoadWasJustRefreshed)
{
	reset();
	env_run_on(1);
	rq *rq = cpu_rq(1);

	nohz_state.blocked_load_pending = 1;
	nohz_state.next_blocked = jiffies + 1;
	EXPECT_EQ(newly_idle_on_cpu1(), 0);
	EXPECT_EQ(atomic_read(&rq->nohz_kick_flags), 0);
	// Expected idle time below the migration cost: no refresh either.
	nohz_state.next_blocked = jiffies;
	rq->avg_idle = sysctl_sched_migration_cost - 1;
	EXPECT_EQ(newly_idle_on_cpu1(), 0);
	EXPECT_EQ(atomic_read(&rq->nohz_kick_flags), 0);
}

// ---- Tickless idle ----

// CPU 1 stops its tick while idle, as the tickless code calls it on that CPU.
void cpu1_enters_tickless_idle()
{
	env_run_on(1);
	nohz_balance_enter_idle(1);
	env_run_on(0);
}

TEST(TicklessIdle, IdleCpuJoinsTheSetOnceAndOnlyWithADomain)
{
	reset();
	cpu1_enters_tickless_idle();
	EXPECT_TRUE(cpumask_test_cpu(1, &nohz_state.idle_cpu_set));
	EXPECT_EQ(atomic_read(&nohz_state.nr_idle_cpus), 1);
	EXPECT_EQ(cpu_rq(1)->tick_stopped, 1u);
	EXPECT_EQ(cpu_rq(1)->blocked_load_pending, 1u);
	EXPECT_EQ(nohz_state.next_update_needed, 1);
	EXPECT_EQ(nohz_state.blocked_load_pending, 1);
	cpu1_enters_tickless_idle();
	EXPECT_EQ(atomic_read(&nohz_state.nr_idle_cpus), 1);

	// Without a domain (one CPU in its partition) it stays out.
	reset();
	cpu_rq(1)->sd = nullptr;
	cpu1_enters_tickless_idle();
	EXPECT_FALSE(cpumask_test_cpu(1, &nohz_state.idle_cpu_set));
	EXPECT_EQ(atomic_read(&nohz_state.nr_idle_cpus), 0);
	EXPECT_EQ(cpu_rq(1)->tick_stopped, 0u);
}

TEST(TicklessIdle, BusyCpuWithTwoTasksKicksTheIdleOneOnce)
{
	reset();
	rq *rq0 = cpu_rq(0), *rq1 = cpu_rq(1);

	cpu1_enters_tickless_idle();
	rq0->nr_running = 2;
	nohz_balancer_kick(rq0);
	EXPECT_EQ(unsigned(atomic_read(&rq1->nohz_kick_flags)), KICK_BALANCE | KICK_STATS | KICK_NEXT);
	EXPECT_EQ(env_async_calls[1], 1);
	EXPECT_EQ(nohz_state.next_balance, jiffies + 1);
	// A kick on its way: nothing more is sent.
	jiffies = jiffies + 1;
	nohz_balancer_kick(rq0);
	EXPECT_EQ(env_async_calls[1], 1);

	// Taken by the target: the next kick goes out again.
	atomic_set(&rq1->nohz_kick_flags, 0);
	nohz_balancer_kick(rq0);
	EXPECT_EQ(env_async_calls[1], 2);
}

TEST(TicklessIdle, NoKickForOneTaskOrBeforeTheNextBalance)
{
	reset();
	rq *rq0 = cpu_rq(0), *rq1 = cpu_rq(1);

	cpu1_enters_tickless_idle();
	nohz_state.next_update_needed = 0;
	nohz_state.blocked_load_pending = 0;
	rq0->nr_running = 1;
	rq0->fair_rq.h_nr_runnable = 1;
	nohz_balancer_kick(rq0);
	EXPECT_EQ(atomic_read(&rq1->nohz_kick_flags), 0);
	// One fair task on a CPU with reduced capacity: the idle one balances.
	rq0->cpu_capacity = 800;
	nohz_balancer_kick(rq0);
	EXPECT_EQ(unsigned(atomic_read(&rq1->nohz_kick_flags)), KICK_BALANCE | KICK_STATS);

	atomic_set(&rq1->nohz_kick_flags, 0);
	rq0->nr_running = 2;
	nohz_state.next_balance = jiffies + 1;
	nohz_balancer_kick(rq0);
	EXPECT_EQ(atomic_read(&rq1->nohz_kick_flags), 0);
	// Only the stats are due.
	nohz_state.blocked_load_pending = 1;
	nohz_state.next_blocked = jiffies - 1;
	nohz_balancer_kick(rq0);
	EXPECT_EQ(unsigned(atomic_read(&rq1->nohz_kick_flags)), KICK_STATS);
}

TEST(TicklessIdle, CpuSeenBusyAtItsTickLeavesTheSet)
{
	reset();
	rq *rq1 = cpu_rq(1);

	cpu1_enters_tickless_idle();
	env_run_on(1);
	rq1->idle_when_checked = 1;
	nohz_balancer_kick(rq1);
	EXPECT_EQ(rq1->tick_stopped, 1u);
	rq1->idle_when_checked = 0;
	nohz_balancer_kick(rq1);
	EXPECT_EQ(rq1->tick_stopped, 0u);
	EXPECT_FALSE(cpumask_test_cpu(1, &nohz_state.idle_cpu_set));
	EXPECT_EQ(atomic_read(&nohz_state.nr_idle_cpus), 0);
	// With nobody idle, no kick.
	EXPECT_EQ(atomic_read(&cpu_rq(0)->nohz_kick_flags), 0);
	EXPECT_EQ(env_async_calls[0], 0);
}

TEST(TicklessIdle, IdleLoopRunsOnlyAPlainNewlyIdleRequest)
{
	reset();
	rq *rq1 = cpu_rq(1);

	atomic_set(&rq1->nohz_kick_flags, KICK_NEWIDLE | KICK_BALANCE);
	nohz_run_idle_balance(1);
	EXPECT_EQ(unsigned(atomic_read(&rq1->nohz_kick_flags)), KICK_BALANCE);
	EXPECT_EQ(nohz_state.next_blocked, 0u);

	// Alone, it refreshes the blocked load: the next refresh is 4 jiffies on.
	atomic_set(&rq1->nohz_kick_flags, KICK_NEWIDLE);
	nohz_state.blocked_load_pending = 1;
	nohz_run_idle_balance(1);
	EXPECT_EQ(atomic_read(&rq1->nohz_kick_flags), 0);
	EXPECT_EQ(nohz_state.next_blocked, jiffies + 4);
	EXPECT_EQ(nohz_state.blocked_load_pending, 0);
}

}
