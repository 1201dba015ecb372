// Load balancing between the two run queues of the core's test environment:
// group classes and imbalances from statistics the test sets, the choice of
// the busiest group, the migration tests of single tasks, and whole passes over
// a domain of two one-processor groups built here the way the domain builder
// lays it out.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/jiffies.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

// The stopper records what it is asked to run; it runs nothing by itself.
namespace {
int stopper_requests;
cpu_stop_fn_t stopper_fn;
void *stopper_arg;
}

bool stop_one_cpu_nowait(unsigned int, cpu_stop_fn_t fn, void *arg, cpu_stop_request *)
{
	stopper_requests++;
	stopper_fn = fn;
	stopper_arg = arg;
	return true;
}

namespace {

constexpr unsigned int PKG_FLAGS = SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK |
				   SD_WAKE_AFFINE | SD_PREFER_SIBLING;
static_assert(PKG_FLAGS == 0x1017);

// Processor 0's view of the two-processor "PKG" domain: a group per processor,
// its own first; the second group is processor 1's.
struct two_cpu_domain {
	sched_domain sd;
	sched_group group[2];
	group_capacity cap[2];

	two_cpu_domain()
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		for (int i = 0; i < 2; i++) {
			group[i].next = &group[1 - i];
			group[i].cpu_count = 1;
			group[i].core_count = 1;
			group[i].capacity = &cap[i];
			cpumask_set_cpu(i, sched_group_span(&group[i]));
			cpumask_set_cpu(i, group_balance_mask(&group[i]));
			cap[i].capacity = cap[i].least_capacity = cap[i].most_capacity = SCHED_CAPACITY_SCALE;
			cap[i].id = i;
		}
		sd.groups = &group[0];
		sd.flags = PKG_FLAGS;
		sd.imbalance_pct = 117;
		sd.busy_factor = 16;
		sd.min_interval = 2;
		sd.longest_interval = 4;
		sd.cache_nice_tries = 1;
		sd.balance_period = 2;
		sd.span_count = 2;
		cpumask_set_cpu(0, sched_domain_span(&sd));
		cpumask_set_cpu(1, sched_domain_span(&sd));
	}
};

// A pass context of processor 0 over d.
balance_context context_of(two_cpu_domain *d, cpu_idle_type idle, cpumask *cpus)
{
	balance_context ctx = {};

	cpumask_copy(cpus, sched_domain_span(&d->sd));
	ctx.domain = &d->sd;
	ctx.to_cpu = 0;
	ctx.to_rq = cpu_rq(0);
	ctx.from_cpu = 1;
	ctx.from_rq = cpu_rq(1);
	ctx.dst_group_mask = group_balance_mask(&d->group[0]);
	ctx.idle = idle;
	ctx.cpus = cpus;
	ctx.lock_break_count = 32;
	INIT_LIST_HEAD(&ctx.detached_tasks);
	return ctx;
}

// ---- Classification ----

TEST(SchedBalance, GroupClassTable)
{
	struct row {
		unsigned int nr_running, cpu_count;
		unsigned long capacity, util, runnable, misfit;
		int pinned;
		group_class expect;
	} rows[] = {
		{ 0, 1, 1024, 0, 0, 0, 0, group_has_spare },
		// One task filling the processor: no spare by utilisation.
		{ 1, 1, 1024, 900, 900, 0, 0, group_fully_busy },
		{ 1, 1, 1024, 800, 800, 0, 0, group_has_spare },
		// More tasks than processors is overloaded only when a percentage test
		// fails; passing both leaves room, except at the utilisation test's
		// edge (1170 * 100 == 1000 * 117), which is no room and no overload.
		{ 2, 1, 1024, 800, 800, 0, 0, group_has_spare },
		{ 2, 1, 1170, 1000, 1000, 0, 0, group_fully_busy },
		{ 2, 1, 1024, 1024, 800, 0, 0, group_overloaded },
		// The runnable test at its edge: 1024 * 117 against 1198 and 1199 * 100.
		{ 2, 1, 1024, 500, 1198, 0, 0, group_has_spare },
		{ 2, 1, 1024, 500, 1199, 0, 0, group_overloaded },
		{ 1, 1, 1024, 100, 100, 0, 1, group_imbalanced },
		{ 3, 1, 1024, 1024, 1024, 0, 1, group_overloaded },
		{ 1, 1, 800, 100, 100, 600, 0, group_misfit_task },
	};
	two_cpu_domain d;

	for (const row &r : rows) {
		group_lb_stats s = {};

		s.nr_running = r.nr_running;
		s.cpu_count = r.cpu_count;
		s.capacity = r.capacity;
		s.util = r.util;
		s.runnable = r.runnable;
		s.misfit_load = r.misfit;
		d.cap[1].pinned_imbalance = r.pinned;
		EXPECT_EQ(group_classify(117, &d.group[1], &s), r.expect)
			<< "nr " << r.nr_running << " util " << r.util << " runnable " << r.runnable;
	}
}

// ---- The busiest group ----

TEST(SchedBalance, BusiestGroupChoice)
{
	struct stats {
		group_class cls;
		unsigned int nr_running, nr_fair, idle_cpus;
		unsigned long average_load, misfit;
	};
	struct row {
		const char *what;
		stats busiest, candidate;
		bool wins;
	} rows[] = {
		{ "higher class", { group_fully_busy, 1, 1, 0, 0, 0 }, { group_overloaded, 2, 2, 0, 2048, 0 }, true },
		{ "lower class", { group_overloaded, 2, 2, 0, 2048, 0 }, { group_fully_busy, 1, 1, 0, 0, 0 }, false },
		{ "overloaded, heavier", { group_overloaded, 2, 2, 0, 2048, 0 }, { group_overloaded, 3, 3, 0, 3072, 0 }, true },
		{ "overloaded, as heavy", { group_overloaded, 2, 2, 0, 2048, 0 }, { group_overloaded, 3, 3, 0, 2048, 0 }, false },
		{ "equal spare groups keep the first", { group_has_spare, 1, 1, 0, 0, 0 }, { group_has_spare, 1, 1, 0, 0, 0 }, false },
		{ "spare, more running", { group_has_spare, 1, 1, 0, 0, 0 }, { group_has_spare, 2, 2, 0, 0, 0 }, true },
		{ "spare, more idle", { group_has_spare, 1, 1, 0, 0, 0 }, { group_has_spare, 2, 2, 1, 0, 0 }, false },
		{ "imbalanced keeps the first", { group_imbalanced, 1, 1, 0, 0, 0 }, { group_imbalanced, 2, 2, 0, 0, 0 }, false },
		{ "misfit, larger", { group_misfit_task, 1, 1, 0, 0, 300 }, { group_misfit_task, 1, 1, 0, 0, 400 }, true },
		{ "no fair task never wins", { group_has_spare, 0, 0, 1, 0, 0 }, { group_overloaded, 2, 0, 0, 4096, 0 }, false },
	};
	two_cpu_domain d;
	cpumask cpus;

	for (const row &r : rows) {
		balance_context ctx = context_of(&d, IDLE, &cpus);
		domain_balance_stats sds;
		group_lb_stats cand = {};

		init_sd_lb_stats(&sds);
		sds.busiest_group = &d.group[1];
		sds.busiest_stats.group_class = r.busiest.cls;
		sds.busiest_stats.nr_running = r.busiest.nr_running;
		sds.busiest_stats.nr_fair_runnable = r.busiest.nr_fair;
		sds.busiest_stats.idle_cpu_count = r.busiest.idle_cpus;
		sds.busiest_stats.average_load = r.busiest.average_load;
		sds.busiest_stats.misfit_load = r.busiest.misfit;
		cand.group_class = r.candidate.cls;
		cand.nr_running = r.candidate.nr_running;
		cand.nr_fair_runnable = r.candidate.nr_fair;
		cand.idle_cpu_count = r.candidate.idle_cpus;
		cand.average_load = r.candidate.average_load;
		cand.misfit_load = r.candidate.misfit;
		EXPECT_EQ(update_sd_pick_busiest(&ctx, &sds, &d.group[1], &cand), r.wins) << r.what;
	}

	// The first candidate against the empty start: any group with fair work.
	balance_context ctx = context_of(&d, IDLE, &cpus);
	domain_balance_stats sds;
	group_lb_stats cand = {};

	init_sd_lb_stats(&sds);
	cand.nr_running = cand.nr_fair_runnable = 1;
	EXPECT_TRUE(update_sd_pick_busiest(&ctx, &sds, &d.group[1], &cand));
}

// ---- Verdict and imbalance from gathered statistics ----

TEST(SchedBalance, ImbalanceTable)
{
	struct stats {
		group_class cls;
		unsigned int nr_running, nr_fair, idle_cpus;
		unsigned long load, util, average_load, misfit;
	};
	struct row {
		const char *what;
		cpu_idle_type idle;
		unsigned int extra_flags;
		stats local, busiest;
		bool found;
		move_kind kind;
		long imbalance;
	} rows[] = {
		{ "spare against overloaded: fill the spare capacity", IDLE, 0,
		  { group_has_spare, 0, 0, 1, 0, 100, 0, 0 }, { group_overloaded, 3, 3, 0, 3072, 1024, 3072, 0 },
		  true, MOVE_UTIL, 924 },
		{ "no spare utilisation left: one task", IDLE, 0,
		  { group_has_spare, 0, 0, 1, 0, 1100, 0, 0 }, { group_overloaded, 3, 3, 0, 3072, 1024, 3072, 0 },
		  true, MOVE_TASKS, 1 },
		{ "a busy processor with no spare utilisation moves nothing", NOT_IDLE, 0,
		  { group_has_spare, 0, 0, 0, 0, 1100, 0, 0 }, { group_overloaded, 3, 3, 0, 3072, 1024, 3072, 0 },
		  false, MOVE_UTIL, 0 },
		{ "shared cache: half the difference in running tasks", IDLE, SD_SHARE_LLC,
		  { group_has_spare, 0, 0, 1, 0, 0, 0, 0 }, { group_overloaded, 4, 4, 0, 4096, 1024, 4096, 0 },
		  true, MOVE_TASKS, 2 },
		{ "misfit on a squeezed processor: its load", IDLE, 0,
		  { group_has_spare, 0, 0, 1, 0, 0, 0, 0 }, { group_misfit_task, 1, 1, 0, 700, 300, 0, 700 },
		  true, MOVE_LOAD, 700 },
		{ "a busy processor leaves a fully busy group alone", NOT_IDLE, 0,
		  { group_has_spare, 0, 0, 0, 0, 0, 0, 0 }, { group_fully_busy, 1, 1, 0, 1024, 900, 0, 0 },
		  false, MOVE_LOAD, 0 },
		{ "a lone fair task stays", IDLE, 0,
		  { group_has_spare, 0, 0, 1, 0, 0, 0, 0 }, { group_has_spare, 2, 1, 0, 1024, 300, 0, 0 },
		  false, MOVE_LOAD, 0 },
		{ "overloaded both: down to the domain average", NOT_IDLE, 0,
		  { group_overloaded, 2, 2, 0, 1024, 1024, 1024, 0 }, { group_overloaded, 3, 3, 0, 3072, 1024, 3072, 0 },
		  true, MOVE_LOAD, 1024 },
		{ "overloaded both within the margin", NOT_IDLE, 0,
		  { group_overloaded, 2, 2, 0, 1000, 1024, 1000, 0 }, { group_overloaded, 2, 2, 0, 1100, 1024, 1100, 0 },
		  false, MOVE_LOAD, 0 },
		{ "fully busy against overloaded", NOT_IDLE, 0,
		  { group_fully_busy, 1, 1, 0, 1024, 900, 0, 0 }, { group_overloaded, 3, 3, 0, 3072, 1024, 3072, 0 },
		  true, MOVE_LOAD, 1024 },
	};
	two_cpu_domain d;
	cpumask cpus;

	for (const row &r : rows) {
		balance_context ctx = context_of(&d, r.idle, &cpus);
		domain_balance_stats sds;
		auto fill = [](group_lb_stats *s, const stats &v) {
			s->group_class = v.cls;
			s->nr_running = v.nr_running;
			s->nr_fair_runnable = v.nr_fair;
			s->idle_cpu_count = v.idle_cpus;
			s->cpu_count = 1;
			s->capacity = SCHED_CAPACITY_SCALE;
			s->load = v.load;
			s->util = v.util;
			s->average_load = v.average_load;
			s->misfit_load = v.misfit;
		};

		d.sd.flags = PKG_FLAGS | r.extra_flags;
		init_sd_lb_stats(&sds);
		sds.local = &d.group[0];
		sds.busiest_group = &d.group[1];
		fill(&sds.local_stats, r.local);
		fill(&sds.busiest_stats, r.busiest);
		sds.group_load_total = r.local.load + r.busiest.load;
		sds.capacity_sum = 2 * SCHED_CAPACITY_SCALE;
		ctx.move_kind = MOVE_LOAD;

		sched_group *g = find_src_group_of_stats(&ctx, &sds);
		EXPECT_EQ(g, r.found ? &d.group[1] : nullptr) << r.what;
		EXPECT_EQ(ctx.imbalance, r.imbalance) << r.what;
		if (r.found)
			EXPECT_EQ(ctx.move_kind, r.kind) << r.what;
	}
}

// ---- Statistics gathered from the run queues ----

// What a processor's run queue shows the statistics: counts and averages only.
void show(int cpu, unsigned int nr_running, unsigned int fair, unsigned long load, unsigned long util)
{
	rq *rq = cpu_rq(cpu);

	rq->nr_running = nr_running;
	rq->fair_rq.h_nr_runnable = fair;
	rq->fair_rq.avg.load_avg = u32(load);
	rq->fair_rq.avg.util_avg = u32(util);
	rq->fair_rq.avg.runnable_avg = u32(util);
	rq->cpu_capacity = SCHED_CAPACITY_SCALE;
}

// Real-time work takes a fifth of processor 1; its one fair task does not fit.
TEST(SchedBalance, SqueezedProcessorIsAMisfitForAnIdleOne)
{
	env_reset();
	two_cpu_domain d;
	cpumask cpus;

	env_run_on(1);
	show(0, 0, 0, 0, 0);
	show(1, 2, 1, 600, 300);
	cpu_rq(1)->cpu_capacity = 820;
	d.cap[1].capacity = d.cap[1].least_capacity = d.cap[1].most_capacity = 820;
	balance_context ctx = context_of(&d, IDLE, &cpus);

	EXPECT_EQ(sched_balance_find_src_group(&ctx), &d.group[1]);
	EXPECT_EQ(ctx.move_kind, MOVE_LOAD);
	EXPECT_EQ(ctx.imbalance, 600);

	// A busy processor does not count misfits.
	ctx = context_of(&d, NOT_IDLE, &cpus);
	EXPECT_EQ(sched_balance_find_src_group(&ctx), nullptr);

	// Capacity just above 102400 / 117 is not reduced.
	cpu_rq(1)->cpu_capacity = 876;
	ctx = context_of(&d, IDLE, &cpus);
	EXPECT_EQ(sched_balance_find_src_group(&ctx), nullptr);
}

TEST(SchedBalance, NoFairTaskNoBusiestGroup)
{
	env_reset();
	two_cpu_domain d;
	cpumask cpus;

	env_run_on(1);
	show(0, 0, 0, 0, 0);
	// Three tasks of other classes.
	show(1, 3, 0, 0, 0);
	balance_context ctx = context_of(&d, IDLE, &cpus);

	EXPECT_EQ(sched_balance_find_src_group(&ctx), nullptr);
	EXPECT_EQ(ctx.imbalance, 0);
}

// The local group's capacity follows what real-time and deadline work use,
// never below 1; the root domain learns of the overload at the top level.
TEST(SchedBalance, LocalCapacityAndOverloadNote)
{
	env_reset();
	two_cpu_domain d;
	cpumask cpus;

	env_run_on(1);
	show(0, 0, 0, 0, 0);
	show(1, 3, 3, 3072, 1024);
	cpu_rq(0)->rt_load_signal.util_avg = 200;
	cpu_rq(0)->dl_load_signal.util_avg = 100;
	balance_context ctx = context_of(&d, IDLE, &cpus);
	domain_balance_stats sds;

	init_sd_lb_stats(&sds);
	update_sd_lb_stats(&ctx, &sds);
	EXPECT_EQ(cpu_rq(0)->cpu_capacity, 724u);
	EXPECT_EQ(d.cap[0].capacity, 724u);
	EXPECT_EQ(sds.local_stats.capacity, 724u);
	EXPECT_EQ(sds.busiest_group, &d.group[1]);
	EXPECT_EQ(sds.busiest_stats.group_class, group_overloaded);
	EXPECT_EQ(sds.busiest_stats.average_load, 3072u);
	EXPECT_EQ(sds.group_load_total, 3072u);
	EXPECT_EQ(sds.capacity_sum, 724u + 1024u);
	EXPECT_EQ(def_root_domain.overload_flag, 1);

	cpu_rq(0)->rt_load_signal.util_avg = 1024;
	show(1, 1, 1, 1024, 1024);
	init_sd_lb_stats(&sds);
	update_sd_lb_stats(&ctx, &sds);
	EXPECT_EQ(cpu_rq(0)->cpu_capacity, 1u);
	EXPECT_EQ(def_root_domain.overload_flag, 0);
}

// ---- Single tasks ----

TEST(SchedBalance, CacheHotAndPinnedTasks)
{
	env_reset();
	two_cpu_domain d;
	cpumask cpus;
	env_task t(1);
	task_struct *p = t.task;
	unsigned int saved_cost = sysctl_sched_migration_cost;

	env_run_on(1);
	env_clock = 10000000;
	update_rq_clock(cpu_rq(1));

	struct row {
		u64 ran_ago;
		unsigned int failed;
		unsigned int cost;
		unsigned int flags;
		int accept;
		bool hot_migrated;
	} rows[] = {
		{ 400000, 0, 500000, 0, 0, false },
		{ 600000, 0, 500000, 0, 1, false },
		// More failures than cache_nice_tries (1) move a hot task.
		{ 400000, 1, 500000, 0, 0, false },
		{ 400000, 2, 500000, 0, 1, true },
		{ 400000, 0, 0, 0, 1, false },
		{ 9000000, 0, ~0u, 0, 0, false },
		// The stopper's push takes a hot task.
		{ 400000, 0, 500000, BALANCE_ACTIVE, 1, false },
	};
	for (const row &r : rows) {
		balance_context ctx = context_of(&d, IDLE, &cpus);

		sysctl_sched_migration_cost = r.cost;
		p->se.exec_start = env_clock - r.ran_ago;
		d.sd.failed_balance_count = r.failed;
		ctx.flags = BALANCE_ALL_PINNED | r.flags;
		EXPECT_EQ(can_migrate_task(p, &ctx), r.accept) << r.ran_ago << " ns ago, failed " << r.failed;
		EXPECT_EQ(bool(p->hot_migrated), r.hot_migrated) << r.ran_ago << " ns ago, failed " << r.failed;
		EXPECT_FALSE(ctx.flags & BALANCE_ALL_PINNED);
	}
	sysctl_sched_migration_cost = saved_cost;
	p->se.exec_start = 0;
	d.sd.failed_balance_count = 0;

	// The running task stays, though it is not pinned.
	balance_context ctx = context_of(&d, IDLE, &cpus);
	ctx.flags = BALANCE_ALL_PINNED;
	p->running_on_cpu = 1;
	EXPECT_EQ(can_migrate_task(p, &ctx), 0);
	EXPECT_FALSE(ctx.flags & BALANCE_ALL_PINNED);
	p->running_on_cpu = 0;

	// Pinned to processor 1: refused, and nobody in processor 0's group may
	// take it instead.
	cpumask_clear(&p->allowed_mask);
	cpumask_set_cpu(1, &p->allowed_mask);
	ctx = context_of(&d, IDLE, &cpus);
	ctx.flags = BALANCE_ALL_PINNED;
	EXPECT_EQ(can_migrate_task(p, &ctx), 0);
	EXPECT_EQ(ctx.flags, BALANCE_ALL_PINNED | BALANCE_SOME_PINNED);

	// With processor 1 in the destination group, it becomes the alternative.
	cpumask_set_cpu(1, group_balance_mask(&d.group[0]));
	ctx = context_of(&d, IDLE, &cpus);
	ctx.flags = BALANCE_ALL_PINNED;
	EXPECT_EQ(can_migrate_task(p, &ctx), 0);
	EXPECT_EQ(ctx.flags, BALANCE_ALL_PINNED | BALANCE_SOME_PINNED | BALANCE_DST_PINNED);
	EXPECT_EQ(ctx.alternate_to_cpu, 1);
	// Newly-idle passes look for no alternative.
	ctx = context_of(&d, NEWLY_IDLE, &cpus);
	EXPECT_EQ(can_migrate_task(p, &ctx), 0);
	EXPECT_EQ(ctx.flags, BALANCE_SOME_PINNED);

	// A delayed sleeper only moves with its load.
	cpumask_copy(&p->allowed_mask, cpu_possible_mask);
	p->se.delayed = 1;
	ctx = context_of(&d, IDLE, &cpus);
	ctx.move_kind = MOVE_TASKS;
	EXPECT_EQ(can_migrate_task(p, &ctx), 0);
	p->se.delayed = 0;
}

// ---- Whole passes ----

// Queues n fresh tasks on processor 1, which the test thread runs on, as a
// wake-up there would (wake-up placement is not what is tested here).
void queue_on_cpu1(env_task *tasks[], int n)
{
	rq *rq = cpu_rq(1);
	rq_lock_state rf;

	env_run_on(1);
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	for (int i = 0; i < n; i++) {
		task_struct *p = tasks[i]->task;

		p->state = TS_RUNNING;
		activate_task(rq, p, ENQ_WAKEUP | ENQ_NOCLOCK);
	}
	rq_unlock_irqrestore(rq, &rf);
}

TEST(SchedBalance, IdleProcessorPullsOneOfThreeTasks)
{
	env_reset();
	two_cpu_domain d;
	env_task a(1), b(1), c(1);
	env_task *tasks[] = { &a, &b, &c };

	queue_on_cpu1(tasks, 3);
	ASSERT_EQ(cpu_rq(1)->nr_running, 3u);
	env_clock += 10000000;
	d.sd.balance_period = 4;
	d.sd.failed_balance_count = 1;
	int cont = 1;

	EXPECT_EQ(sched_balance_rq(0, cpu_rq(0), &d.sd, IDLE, &cont), 1);
	EXPECT_EQ(cont, 1);
	EXPECT_EQ(cpu_rq(0)->nr_running, 1u);
	EXPECT_EQ(cpu_rq(1)->nr_running, 2u);
	EXPECT_EQ(cpu_rq(0)->fair_rq.h_nr_queued, 1u);
	int moved = 0;
	for (env_task *t : tasks) {
		if (task_cpu(t->task) == 0) {
			moved++;
			EXPECT_EQ(t->task->queued_state, ON_RQ_QUEUED);
			EXPECT_EQ(t->task->se.queue_cfs_rq, &cpu_rq(0)->fair_rq);
		}
	}
	EXPECT_EQ(moved, 1);
	// The oldest queued task goes first.
	EXPECT_EQ(task_cpu(a.task), 0);
	EXPECT_EQ(d.sd.balance_period, 2u);
	EXPECT_EQ(d.sd.failed_balance_count, 0u);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(SchedBalance, AllPinnedDoublesTheIntervalUpTo512)
{
	env_reset();
	two_cpu_domain d;
	env_task a(1), b(1);
	env_task *tasks[] = { &a, &b };

	for (env_task *t : tasks) {
		cpumask_clear(&t->task->allowed_mask);
		cpumask_set_cpu(1, &t->task->allowed_mask);
		t->task->allowed_cpu_count = 1;
	}
	queue_on_cpu1(tasks, 2);
	env_clock += 10000000;
	d.sd.balance_period = 4;
	d.sd.failed_balance_count = 2;

	int cont = 1;
	for (unsigned int expect = 8; expect <= 512; expect *= 2) {
		EXPECT_EQ(sched_balance_rq(0, cpu_rq(0), &d.sd, IDLE, &cont), 0);
		EXPECT_EQ(d.sd.balance_period, expect);
	}
	EXPECT_EQ(sched_balance_rq(0, cpu_rq(0), &d.sd, IDLE, &cont), 0);
	EXPECT_EQ(d.sd.balance_period, 512u);
	EXPECT_EQ(d.sd.failed_balance_count, 0u);
	EXPECT_EQ(cpu_rq(1)->nr_running, 2u);
	EXPECT_EQ(cpu_rq(0)->nr_running, 0u);
}

// Processor 1 runs one movable task and holds one pinned to it: passes fail
// until the stopper is asked, once, to push the running task over.
TEST(SchedBalance, ActivePushOnceAtATime)
{
	env_reset();
	two_cpu_domain d;
	env_task a(1), b(1);
	env_task *tasks[] = { &a, &b };

	cpumask_clear(&b.task->allowed_mask);
	cpumask_set_cpu(1, &b.task->allowed_mask);
	b.task->allowed_cpu_count = 1;
	queue_on_cpu1(tasks, 2);
	env_clock += 10000000;
	// a runs on processor 1; the test thread goes to processor 0.
	env_run_on(0);
	cpu_rq(1)->curr = a.task;
	a.task->running_on_cpu = 1;
	stopper_requests = 0;
	cpu_rq(0)->sd = &d.sd;

	int cont = 1;
	// Failures up to cache_nice_tries + 2 (3) only count.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(sched_balance_rq(0, cpu_rq(0), &d.sd, IDLE, &cont), 0);
		EXPECT_EQ(stopper_requests, 0);
	}
	EXPECT_EQ(sched_balance_rq(0, cpu_rq(0), &d.sd, IDLE, &cont), 0);
	EXPECT_EQ(stopper_requests, 1);
	EXPECT_EQ(cpu_rq(1)->active_balance_pending, 1);
	EXPECT_EQ(cpu_rq(1)->push_target_cpu, 0);
	EXPECT_EQ(stopper_arg, cpu_rq(1));
	// Outstanding: no second request.
	EXPECT_EQ(sched_balance_rq(0, cpu_rq(0), &d.sd, IDLE, &cont), 0);
	EXPECT_EQ(stopper_requests, 1);

	// The stopper runs on processor 1: a is no longer running there.
	a.task->running_on_cpu = 0;
	env_run_on(1);
	EXPECT_EQ(stopper_fn(stopper_arg), 0);
	EXPECT_EQ(task_cpu(a.task), 0);
	EXPECT_EQ(task_cpu(b.task), 1);
	EXPECT_EQ(cpu_rq(0)->nr_running, 1u);
	EXPECT_EQ(cpu_rq(1)->active_balance_pending, 0);
	EXPECT_EQ(d.sd.failed_balance_count, 0u);
	EXPECT_EQ(test_locks_held(), 0);
	cpu_rq(0)->sd = nullptr;
}

}
