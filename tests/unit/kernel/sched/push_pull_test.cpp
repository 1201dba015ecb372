// Real-time and deadline push and pull, and the real-time push chain, between
// the core's two test run queues: where a waiting task goes, which tasks stay,
// and how the chain of interrupt work walks the overloaded processors and ends.
#include <gtest/gtest.h>

#include <test_support.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

#include <vorna/irq_work.h>
#include <vorna/slab.h>
#include <vorna/stop_machine.h>
#include <warn_record.h>

// Interrupt work and stopper requests are recorded, never run: the test runs
// the chain's visits itself.
namespace {
int queued_work_cpu[8];
int queued_work_count;
int stopper_requests;
}

bool irq_work_queue_on(irq_work *work, int cpu)
{
	(void)work;
	queued_work_cpu[queued_work_count++ % 8] = cpu;
	return true;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_request *work_buf)
{
	stopper_requests++;
	return true;
}

namespace {

rq *rq_of(int cpu) { return cpu_rq(cpu); }
root_domain *rd() { return &def_root_domain; }

// The processor the test's code runs on, whatever task each queue runs.
void execute_on(int cpu)
{
	task_thread_info(env_current())->cpu = cpu;
}

void make_rt(task_struct *p, int prio, int cpu, const cpumask *allowed)
{
	p->policy = SCHED_FIFO;
	p->prio = p->base_prio = prio;
	p->rt_priority = unsigned(MAX_RT_PRIO - 1 - prio);
	p->class_ops = &realtime_class_table;
	task_thread_info(p)->cpu = cpu;
	p->rt.queue_rq = &rq_of(cpu)->rt;
	p->rt.parent = nullptr;
	p->rt.own_rq = nullptr;
	p->rt.counted = p->rt.listed = 0;
	INIT_LIST_HEAD(&p->rt.queue_link);
	plist_node_init(&p->rt_push_node, MAX_PRIO);
	cpumask_copy(&p->allowed_mask, allowed);
	p->allowed_cpu_count = cpumask_weight(allowed);
}

void enqueue(task_struct *p)
{
	rq *rq = task_rq(p);

	realtime_class_table.enqueue_task(rq, p, ENQ_WAKEUP);
	p->queued_state = ON_RQ_QUEUED;
}

// p runs on its processor: queued there and its run queue's current task.
void run(task_struct *p)
{
	rq *rq = task_rq(p);

	rq->curr = p;
	p->running_on_cpu = 1;
	enqueue(p);
}

bool resched_requested(int cpu)
{
	return task_thread_info(rq_of(cpu)->curr)->flags & WORK_NEED_RESCHED;
}

// Both processors online in a root domain with its map and chain state,
// nothing real-time queued; the test runs on processor 0.
void setup(bool push_ipi)
{
	env_reset();
	ASSERT_EQ(cpupri_init(&rd()->prio_map), 0);
	atomic_set(&rd()->refcount, 2);
	rd()->push_target_cpu = -1;
	raw_spin_lock_init(&rd()->push_lock);
	init_irq_work(&rd()->push_chain_work, rto_push_irq_work_func);
	for (int cpu = 0; cpu < 2; cpu++) {
		rq_of(cpu)->online = 1;
		rq_of(cpu)->rt.rt_runtime = RUNTIME_INF;
		cpupri_set(&rd()->prio_map, cpu, MAX_RT_PRIO - 1);
	}
	ASSERT_EQ(cpudl_init(&rd()->cpudl), 0);
	for (int cpu = 0; cpu < 2; cpu++) {
		init_dl_rq(&rq_of(cpu)->dl);
		cpudl_clear(&rd()->cpudl, cpu, true);
	}
	env_clock = 1000;
	warn_count = 0;
	queued_work_count = 0;
	stopper_requests = 0;
	if (push_ipi)
		sysctl_sched_features |= 1u << RT_PUSH_IPI;
	else
		sysctl_sched_features &= ~(1u << RT_PUSH_IPI);
}

void teardown()
{
	EXPECT_EQ(warn_count, 0u) << warn_text;
	sysctl_sched_features = SCHED_FEAT_BOOT;
	kfree(rd()->prio_map.cpu_level);
	cpudl_cleanup(&rd()->cpudl);
}

// cpu's real-time task stopped (prev is no longer counted) and cpu picks
// again: the class's balance step, which pulls.
void balance_after_sleep(int cpu, task_struct *prev)
{
	rq *rq = rq_of(cpu);
	rq_lock_state rf;

	execute_on(cpu);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	if (task_on_rq_queued(prev)) {
		realtime_class_table.dequeue_task(rq, prev, DEQ_SLEEP);
		prev->queued_state = 0;
	}
	rq->curr = prev;
	realtime_class_table.balance(rq, &rf);
	rq_unlock(rq, &rf);
	execute_on(0);
}

// Processor 0 runs a bound FIFO task; a waiting one that may move, woken
// behind it, goes to the idle processor 1 at once, the most urgent first; a
// waiting one bound to processor 0 stays.
TEST(RtPush, WaitingTasksGoToTheLowerProcessor)
{
	setup(false);
	env_task holder_t(0), mover_t(0), bound_t(0);
	task_struct *holder = holder_t.task, *mover = mover_t.task, *bound = bound_t.task;

	make_rt(holder, 10, 0, cpumask_of(0));
	make_rt(bound, 15, 0, cpumask_of(0));
	make_rt(mover, 20, 0, cpu_possible_mask);
	rq_lock_state rf;

	rq_lock(rq_of(0), &rf);
	update_rq_clock(rq_of(0));
	run(holder);
	enqueue(bound);
	enqueue(mover);
	EXPECT_EQ(atomic_read(&rd()->overload_count), 1);
	realtime_class_table.task_woken(rq_of(0), mover);
	rq_unlock(rq_of(0), &rf);

	EXPECT_EQ(task_cpu(mover), 1);
	EXPECT_EQ(rq_of(1)->rt.rt_nr_running, 1u);
	EXPECT_EQ(rq_of(1)->rt.top_prio, 20);
	EXPECT_TRUE(resched_requested(1));
	EXPECT_EQ(task_cpu(bound), 0);
	EXPECT_EQ(rq_of(0)->rt.rt_nr_running, 2u);
	EXPECT_FALSE(rq_of(0)->rt.overload_flag);
	// Processor 1's level now follows its queued task.
	EXPECT_EQ(rd()->prio_map.cpu_level[1], 99 - 20);
	EXPECT_EQ(rd()->prio_map.cpu_level[0], 99 - 10);
	teardown();
}

// Processor 1 already runs something at least as urgent: nothing moves.
TEST(RtPush, NoLowerProcessorKeepsTheTask)
{
	setup(false);
	env_task holder_t(0), mover_t(0), other_t(1);
	task_struct *holder = holder_t.task, *mover = mover_t.task, *other = other_t.task;

	make_rt(holder, 10, 0, cpumask_of(0));
	make_rt(other, 20, 1, cpumask_of(1));
	make_rt(mover, 20, 0, cpu_possible_mask);
	rq_lock_state rf;

	rq_lock(rq_of(1), &rf);
	update_rq_clock(rq_of(1));
	run(other);
	rq_unlock(rq_of(1), &rf);
	rq_lock(rq_of(0), &rf);
	update_rq_clock(rq_of(0));
	run(holder);
	enqueue(mover);
	realtime_class_table.task_woken(rq_of(0), mover);
	rq_unlock(rq_of(0), &rf);

	EXPECT_EQ(task_cpu(mover), 0);
	EXPECT_TRUE(rq_of(0)->rt.overload_flag);
	EXPECT_EQ(rq_of(1)->rt.rt_nr_running, 1u);
	teardown();
}

struct pull_case {
	int source_curr_prio;		// what processor 0 runs; the waiting task has 20
	bool pulled;
};

// Processor 1's real-time task sleeps and it looks for work: a waiting task
// that is about to run on its own processor (more urgent than what runs
// there) stays; one waiting behind a more urgent task comes over.
TEST(RtPull, TakesOnlyTasksThatWaitBehindMoreUrgentWork)
{
	static const pull_case cases[] = { { 120, false }, { 30, false }, { 10, true } };

	for (const pull_case &c : cases) {
		setup(false);
		env_task source_t(0), waiting_t(0), sleeper_t(1);
		task_struct *source = source_t.task, *waiting = waiting_t.task, *sleeper = sleeper_t.task;
		rq_lock_state rf;

		make_rt(waiting, 20, 0, cpu_possible_mask);
		make_rt(sleeper, 5, 1, cpumask_of(1));
		rq_lock(rq_of(0), &rf);
		update_rq_clock(rq_of(0));
		if (c.source_curr_prio < MAX_RT_PRIO) {
			make_rt(source, c.source_curr_prio, 0, cpumask_of(0));
			run(source);
		}
		enqueue(waiting);
		rq_unlock(rq_of(0), &rf);
		rq_lock(rq_of(1), &rf);
		update_rq_clock(rq_of(1));
		run(sleeper);
		rq_unlock(rq_of(1), &rf);

		balance_after_sleep(1, sleeper);
		EXPECT_EQ(task_cpu(waiting), c.pulled ? 1 : 0) << c.source_curr_prio;
		EXPECT_EQ(rq_of(1)->rt.rt_nr_running, c.pulled ? 1u : 0u) << c.source_curr_prio;
		EXPECT_EQ(resched_requested(1), c.pulled) << c.source_curr_prio;
		EXPECT_EQ(queued_work_count, 0);
		teardown();
	}
}

// With one overloaded processor, that processor's own pull does nothing: no
// chain starts, no generation is asked for.
TEST(RtPushChain, OwnOverloadStartsNoChain)
{
	setup(true);
	env_task holder_t(0), waiting_t(0), sleeper_t(0);
	task_struct *holder = holder_t.task, *waiting = waiting_t.task, *sleeper = sleeper_t.task;
	rq_lock_state rf;

	make_rt(holder, 10, 0, cpumask_of(0));
	make_rt(waiting, 20, 0, cpu_possible_mask);
	make_rt(sleeper, 5, 0, cpumask_of(0));
	rq_lock(rq_of(0), &rf);
	update_rq_clock(rq_of(0));
	run(sleeper);
	enqueue(holder);
	enqueue(waiting);
	rq_unlock(rq_of(0), &rf);
	ASSERT_EQ(atomic_read(&rd()->overload_count), 1);

	balance_after_sleep(0, sleeper);
	EXPECT_EQ(queued_work_count, 0);
	EXPECT_EQ(atomic_read(&rd()->push_loop_next), 0);
	EXPECT_EQ(rd()->push_target_cpu, -1);
	EXPECT_EQ(task_cpu(waiting), 0);
	teardown();
}

// Two pulls from processor 1 at once: one chain starts (on processor 0, with
// a root-domain reference), the second only asks for another generation.
// Processor 0's visit pushes its waiting task to processor 1, then the chain
// goes on to processor 1, now overloaded itself; there it walks the mask once
// more for the second generation and ends, dropping its reference.
TEST(RtPushChain, TwoPullsMakeOneChainWithOneMorePass)
{
	setup(true);
	env_task holder_t(0), waiting_t(0), sleeper_t(1);
	task_struct *holder = holder_t.task, *waiting = waiting_t.task, *sleeper = sleeper_t.task;
	rq_lock_state rf;

	make_rt(holder, 10, 0, cpumask_of(0));
	make_rt(waiting, 20, 0, cpu_possible_mask);
	make_rt(sleeper, 5, 1, cpumask_of(1));
	rq_lock(rq_of(0), &rf);
	update_rq_clock(rq_of(0));
	run(holder);
	enqueue(waiting);
	rq_unlock(rq_of(0), &rf);
	rq_lock(rq_of(1), &rf);
	update_rq_clock(rq_of(1));
	run(sleeper);
	rq_unlock(rq_of(1), &rf);

	balance_after_sleep(1, sleeper);
	ASSERT_EQ(queued_work_count, 1);
	EXPECT_EQ(queued_work_cpu[0], 0);
	EXPECT_EQ(rd()->push_target_cpu, 0);
	EXPECT_EQ(atomic_read(&rd()->refcount), 3);
	// Nothing was pulled directly.
	EXPECT_EQ(task_cpu(waiting), 0);

	balance_after_sleep(1, sleeper);
	EXPECT_EQ(queued_work_count, 1);
	EXPECT_EQ(atomic_read(&rd()->push_loop_next), 2);

	// Processor 1 went idle after its pick.
	rq_of(1)->curr = rq_of(1)->idle;
	sleeper->running_on_cpu = 0;

	execute_on(0);
	rto_push_irq_work_func(&rd()->push_chain_work);
	EXPECT_EQ(task_cpu(waiting), 1);
	EXPECT_TRUE(resched_requested(1));
	ASSERT_EQ(queued_work_count, 2);
	EXPECT_EQ(queued_work_cpu[1], 1);
	EXPECT_EQ(rd()->push_target_cpu, 1);

	execute_on(1);
	rto_push_irq_work_func(&rd()->push_chain_work);
	execute_on(0);
	EXPECT_EQ(queued_work_count, 2);
	EXPECT_EQ(rd()->push_target_cpu, -1);
	EXPECT_EQ(rd()->push_loop, 2);
	EXPECT_EQ(atomic_read(&rd()->refcount), 2);
	teardown();
}

// ---- Deadline ----

constexpr u64 MS = 1000000;

// A deadline task with 10 ms of every 100 ms and an absolute deadline.
void make_dl(task_struct *p, u64 deadline, int cpu, const cpumask *allowed)
{
	p->policy = SCHED_DEADLINE;
	p->prio = p->base_prio = -1;
	p->class_ops = &deadline_class_table;
	task_thread_info(p)->cpu = cpu;
	rb_clear_node(&p->dl.tree_node);
	rb_clear_node(&p->dl_push_node);
	p->dl.pi_entity = &p->dl;
	p->dl.max_runtime = p->dl.runtime = 10 * MS;
	p->dl.rel_deadline = p->dl.period = 100 * MS;
	p->dl.bandwidth = to_ratio(100 * MS, 10 * MS);
	p->dl.density = p->dl.bandwidth;
	p->dl.deadline = deadline;
	cpumask_copy(&p->allowed_mask, allowed);
	p->allowed_cpu_count = cpumask_weight(allowed);
}

// Queued with its bandwidth, as after a class change.
void enqueue_dl(task_struct *p)
{
	deadline_class_table.enqueue_task(task_rq(p), p, ENQ_RESTORE);
	p->queued_state = ON_RQ_QUEUED;
}

void run_dl(task_struct *p)
{
	rq *rq = task_rq(p);

	rq->curr = p;
	p->running_on_cpu = 1;
	enqueue_dl(p);
}

// Processor 0 runs a bound deadline task; a waiting one that may move, woken
// behind it with a later deadline, goes to processor 1, which has no deadline
// work, and becomes the earliest deadline there.
TEST(DlPush, WokenBehindEarlierGoesToTheFreeProcessor)
{
	setup(false);
	env_task holder_t(0), mover_t(0);
	task_struct *holder = holder_t.task, *mover = mover_t.task;
	rq_lock_state rf;

	make_dl(holder, 2000 * MS, 0, cpumask_of(0));
	make_dl(mover, 3000 * MS, 0, cpu_possible_mask);
	rq_lock(rq_of(0), &rf);
	update_rq_clock(rq_of(0));
	run_dl(holder);
	enqueue_dl(mover);
	EXPECT_EQ(atomic_read(&rd()->dl_overload_count), 1);
	deadline_class_table.task_woken(rq_of(0), mover);
	rq_unlock(rq_of(0), &rf);

	EXPECT_EQ(task_cpu(mover), 1);
	EXPECT_EQ(rq_of(1)->dl.dl_nr_running, 1u);
	EXPECT_EQ(rq_of(1)->dl.earliest_curr, 3000 * MS);
	EXPECT_TRUE(resched_requested(1));
	EXPECT_EQ(rq_of(0)->dl.dl_nr_running, 1u);
	EXPECT_FALSE(rq_of(0)->dl.overload_flag);
	// The heap's root is the processor with the later earliest deadline.
	EXPECT_EQ(rd()->cpudl.elements[0].cpu, 1);
	EXPECT_EQ(rq_of(1)->dl.active_bw, mover->dl.bandwidth);
	teardown();
}

struct dl_pull_case {
	u64 source_curr;	// deadline of what processor 0 runs
	u64 puller_queued;	// deadline already queued on processor 1, 0 for none
	bool pulled;		// the waiting task (deadline 2000 ms) comes over
};

// Processor 1's deadline task sleeps and it looks for deadline work: a task
// waiting on processor 0 behind an earlier one comes over; one earlier than
// what runs there stays (it runs next there); so does one later than what
// processor 1 has queued already.
TEST(DlPull, TakesEarlierWaitingWork)
{
	static const dl_pull_case cases[] = {
		{ 1000 * MS, 0, true },
		{ 2500 * MS, 0, false },
		{ 1000 * MS, 1500 * MS, false },
		{ 1000 * MS, 2500 * MS, true },
	};

	for (const dl_pull_case &c : cases) {
		setup(false);
		env_task source_t(0), waiting_t(0), sleeper_t(1), queued_t(1);
		task_struct *source = source_t.task, *waiting = waiting_t.task;
		task_struct *sleeper = sleeper_t.task, *queued = queued_t.task;
		rq_lock_state rf;

		make_dl(source, c.source_curr, 0, cpumask_of(0));
		make_dl(waiting, 2000 * MS, 0, cpu_possible_mask);
		make_dl(sleeper, 500 * MS, 1, cpumask_of(1));
		make_dl(queued, c.puller_queued, 1, cpumask_of(1));
		rq_lock(rq_of(0), &rf);
		update_rq_clock(rq_of(0));
		run_dl(source);
		enqueue_dl(waiting);
		rq_unlock(rq_of(0), &rf);
		rq_lock(rq_of(1), &rf);
		update_rq_clock(rq_of(1));
		run_dl(sleeper);
		if (c.puller_queued)
			enqueue_dl(queued);
		// The running task leaves the deadline tree (its budget ran out).
		deadline_class_table.dequeue_task(rq_of(1), sleeper, 0);
		deadline_class_table.balance(rq_of(1), &rf);
		rq_unlock(rq_of(1), &rf);

		unsigned int on1 = c.puller_queued ? 1 : 0;
		u64 earliest = c.puller_queued;

		if (c.pulled && (!earliest || 2000 * MS < earliest))
			earliest = 2000 * MS;
		EXPECT_EQ(task_cpu(waiting), c.pulled ? 1 : 0) << c.source_curr << " " << c.puller_queued;
		EXPECT_EQ(rq_of(1)->dl.dl_nr_running, on1 + c.pulled) << c.source_curr << " " << c.puller_queued;
		EXPECT_EQ(resched_requested(1), c.pulled) << c.source_curr << " " << c.puller_queued;
		EXPECT_EQ(rq_of(1)->dl.earliest_curr, earliest) << c.source_curr << " " << c.puller_queued;
		teardown();
	}
}

}
