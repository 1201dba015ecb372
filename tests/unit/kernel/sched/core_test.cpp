// The scheduler core's run-queue clock, wake-up paths and fork-time reset on
// two run queues of a test program.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/errno.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

namespace {

// ---- update_rq_clock ----

TEST(SchedCore, ClockAdvancesBothClocksByTheDelta)
{
	env_reset();
	rq *rq = cpu_rq(0);

	env_clock = 1000;
	update_rq_clock(rq);
	env_clock = 1600;
	rq->clock_flags = 0;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 1600u);
	EXPECT_EQ(rq->clock_task, 1600u);
	EXPECT_EQ(rq->clock_load_track, 1600u);
	EXPECT_TRUE(rq->clock_flags & CLOCK_UPDATED);
}

TEST(SchedCore, ClockNeverGoesBack)
{
	env_reset();
	rq *rq = cpu_rq(0);

	env_clock = 5000;
	update_rq_clock(rq);
	rq->clock_flags = 0;
	env_clock = 4000;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 5000u);
	EXPECT_EQ(rq->clock_task, 5000u);
	// Updated under this hold all the same: readers may use it.
	EXPECT_TRUE(rq->clock_flags & CLOCK_UPDATED);

	// Forward again: only the time beyond the highest reading counts.
	rq->clock_flags = 0;
	env_clock = 5300;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 5300u);
	EXPECT_EQ(rq->clock_task, 5300u);
}

TEST(SchedCore, ClockSkippedWhileASkipIsActive)
{
	env_reset();
	rq *rq = cpu_rq(0);

	env_clock = 700;
	rq->clock_flags = CLOCK_SKIP_ACTIVE;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock, 0u);
	EXPECT_FALSE(rq->clock_flags & CLOCK_UPDATED);
}

TEST(SchedCore, IdleClocksPublishedWithTheirCopies)
{
	env_reset();
	rq *rq = cpu_rq(1);

	// Processor 1 runs its idle task.
	rq->saturated_idle_time = 100;
	env_clock = 9000;
	update_rq_clock(rq);
	EXPECT_EQ(rq->clock_load_track, rq->clock_task);
	EXPECT_EQ(rq->clock_at_idle, 9000u);
	EXPECT_EQ(rq->clock_at_idle_copy, 9000u);
	EXPECT_EQ(rq->clock_load_track_idle, 8900u);
	EXPECT_EQ(rq->clock_load_track_idle_copy, 8900u);
	EXPECT_EQ(idle_clock_read(&rq->clock_at_idle, &rq->clock_at_idle_copy), 9000u);
}

// ---- Wake-up ----

// Blocked on processor cpu: off every queue and off the processor.
void block(task_struct *p, int cpu, unsigned int state = TS_INTERRUPTIBLE)
{
	task_thread_info(p)->cpu = cpu;
	p->placed_cpu = cpu;
	p->state = state;
	p->queued_state = 0;
	p->running_on_cpu = 0;
}

TEST(SchedCore, WakeOntoTheLocalQueue)
{
	env_reset();
	env_task t(0);

	block(t.task, 0);
	EXPECT_EQ(try_to_wake_up(t.task, TS_NORMAL, 0), 1);
	EXPECT_EQ(t.task->state, TS_RUNNING);
	EXPECT_EQ(t.task->queued_state, ON_RQ_QUEUED);
	EXPECT_EQ(cpu_rq(0)->nr_running, 1u);
	EXPECT_EQ(env_queued[0], nullptr);
}

// A remote processor gets the task on its wake list and enqueues it itself,
// with its own lock: the waker never takes a remote run-queue lock.
TEST(SchedCore, RemoteWakeGoesThroughTheWakeList)
{
	env_reset();
	env_task t(1);

	block(t.task, 1);
	EXPECT_EQ(try_to_wake_up(t.task, TS_NORMAL, 0), 1);
	EXPECT_EQ(t.task->state, TS_WAKING);
	EXPECT_EQ(t.task->queued_state, 0);
	EXPECT_EQ(env_queued[1], &t.task->wake_list_node.llist);
	EXPECT_EQ(cpu_rq(1)->wakeups_pending, 1u);
	EXPECT_EQ(cpu_rq(1)->nr_running, 0u);
	// Something is on its way: the processor does not count as idle.
	EXPECT_FALSE(idle_cpu(1));
	// A second waker finds the wake-up in flight.
	EXPECT_EQ(try_to_wake_up(t.task, TS_NORMAL, 0), 0);

	// Processor 1 drains its call queue.
	env_run_on(1);
	sched_ttwu_pending(env_queued[1]);
	EXPECT_EQ(t.task->state, TS_RUNNING);
	EXPECT_EQ(t.task->queued_state, ON_RQ_QUEUED);
	EXPECT_EQ(cpu_rq(1)->nr_running, 1u);
	EXPECT_EQ(cpu_rq(1)->wakeups_pending, 0u);
	EXPECT_EQ(test_locks_held(), 0);
}

// The old processor still switches away from the task: it goes on that
// processor's wake list instead of the waker spinning.
TEST(SchedCore, WakeOfATaskStillSwitchingOut)
{
	env_reset();
	env_task t(1);

	block(t.task, 1);
	t.task->running_on_cpu = 1;
	EXPECT_EQ(try_to_wake_up(t.task, TS_NORMAL, 0), 1);
	EXPECT_EQ(env_queued[1], &t.task->wake_list_node.llist);
	EXPECT_EQ(t.task->remote_wake_pending, 0u);

	// The switch completes, then the drain.
	t.task->running_on_cpu = 0;
	env_run_on(1);
	sched_ttwu_pending(env_queued[1]);
	EXPECT_EQ(t.task->queued_state, ON_RQ_QUEUED);
	EXPECT_EQ(cpu_rq(1)->nr_running, 1u);
}

// Several tasks on one wake list are all enqueued, in list order.
TEST(SchedCore, DrainEnqueuesEveryListedTask)
{
	env_reset();
	env_task a(1), b(1);

	block(a.task, 1);
	block(b.task, 1, TS_UNINTERRUPTIBLE);
	b.task->counted_in_load = 1;
	cpu_rq(1)->nr_uninterruptible = 1;
	EXPECT_EQ(try_to_wake_up(a.task, TS_NORMAL, 0), 1);
	EXPECT_EQ(try_to_wake_up(b.task, TS_NORMAL, 0), 1);
	env_run_on(1);
	sched_ttwu_pending(env_queued[1]);
	EXPECT_EQ(cpu_rq(1)->nr_running, 2u);
	EXPECT_EQ(cpu_rq(1)->nr_uninterruptible, 0u);
	EXPECT_EQ(a.task->state, TS_RUNNING);
	EXPECT_EQ(b.task->state, TS_RUNNING);
}

TEST(SchedCore, StateMismatchChangesNothing)
{
	env_reset();
	env_task t(0);

	block(t.task, 0, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(try_to_wake_up(t.task, TS_INTERRUPTIBLE, 0), 0);
	EXPECT_EQ(t.task->state, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(t.task->queued_state, 0);
}

// A task sleeping on a lock with a saved state: only the saved state clears.
TEST(SchedCore, SavedStateWakeLeavesTheTaskAsleep)
{
	env_reset();
	env_task t(0);

	block(t.task, 0, TS_UNINTERRUPTIBLE);
	t.task->parked_state = TS_INTERRUPTIBLE;
	EXPECT_EQ(try_to_wake_up(t.task, TS_INTERRUPTIBLE, 0), 1);
	EXPECT_EQ(t.task->parked_state, TS_RUNNING);
	EXPECT_EQ(t.task->state, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(t.task->queued_state, 0);
}

// Woken before it blocked: still queued, only its state changes.
TEST(SchedCore, WakeOfAQueuedTaskOnlySetsItRunning)
{
	env_reset();
	task_struct *me = env_current();

	me->state = TS_INTERRUPTIBLE;
	EXPECT_EQ(try_to_wake_up(me, TS_NORMAL, 0), 1);
	EXPECT_EQ(me->state, TS_RUNNING);

	env_task t(0);
	block(t.task, 0);
	t.task->queued_state = ON_RQ_QUEUED;
	EXPECT_EQ(try_to_wake_up(t.task, TS_NORMAL, 0), 1);
	EXPECT_EQ(t.task->state, TS_RUNNING);
	EXPECT_EQ(cpu_rq(0)->nr_running, 0u);
}

// ---- Fork ----

struct reset_case {
	unsigned int policy;
	int nice_prio;
	unsigned int want_policy;
	int want_nice_prio;
	u32 want_weight;
};

TEST(SchedCore, ResetOnForkTable)
{
	env_reset();
	static const reset_case cases[] = {
		{ SCHED_FIFO, 120, SCHED_NORMAL, 120, 1024 },
		{ SCHED_RR, 110, SCHED_NORMAL, 120, 1024 },
		{ SCHED_DEADLINE, 120, SCHED_NORMAL, 120, 1024 },
		{ SCHED_NORMAL, 115, SCHED_NORMAL, 120, 1024 },	// nice -5 back to 0
		{ SCHED_NORMAL, 125, SCHED_NORMAL, 125, 335 },	// nice +5 kept
		{ SCHED_BATCH, 119, SCHED_BATCH, 120, 1024 },
		{ SCHED_IDLE, 130, SCHED_IDLE, 130, WEIGHT_IDLEPRIO },
	};

	for (const reset_case &c : cases) {
		env_task child(0);
		task_struct *p = child.task;

		p->policy = c.policy;
		p->nice_prio = c.nice_prio;
		p->rt_priority = c.policy == SCHED_FIFO || c.policy == SCHED_RR ? 50 : 0;
		p->reset_sched_on_fork = 1;
		p->se.slice = 3;
		p->se.slice_custom = 1;
		EXPECT_EQ(sched_fork(0, p), 0);
		EXPECT_EQ(p->policy, c.want_policy) << c.policy << "/" << c.nice_prio;
		EXPECT_EQ(p->nice_prio, c.want_nice_prio) << c.policy << "/" << c.nice_prio;
		EXPECT_EQ(p->prio, c.want_nice_prio);
		EXPECT_EQ(p->base_prio, c.want_nice_prio);
		EXPECT_EQ(p->rt_priority, 0u);
		EXPECT_EQ(p->se.load.weight, c.want_weight);
		EXPECT_EQ(p->se.slice, sysctl_sched_base_slice);
		EXPECT_EQ(p->se.slice_custom, 0);
		EXPECT_EQ(p->reset_sched_on_fork, 0u);
		EXPECT_EQ(p->class_ops, &fair_class_table);
		EXPECT_EQ(p->state, TS_NEW);
	}
}

// A boosted parent's child starts at the parent's unboosted priority; a child
// of a deadline parent without the reset cannot be created.
TEST(SchedCore, ForkTakesTheParentsBasePriority)
{
	env_reset();
	task_struct *parent = env_current();
	env_task child(0);

	parent->prio = 90;
	parent->base_prio = 120;
	EXPECT_EQ(sched_fork(0, child.task), 0);
	EXPECT_EQ(child.task->prio, 120);
	EXPECT_EQ(child.task->class_ops, &fair_class_table);

	env_task rt_child(0);
	parent->base_prio = 10;
	EXPECT_EQ(sched_fork(0, rt_child.task), 0);
	EXPECT_EQ(rt_child.task->class_ops, &realtime_class_table);

	env_task dl_child(0);
	parent->base_prio = -1;
	EXPECT_EQ(sched_fork(0, dl_child.task), -EAGAIN);
}

TEST(SchedCore, NewTaskQueuedByItsFirstWake)
{
	env_reset();
	env_task child(0);
	task_struct *p = child.task;

	ASSERT_EQ(sched_fork(0, p), 0);
	// Nothing wakes a new task before its creator does.
	EXPECT_EQ(try_to_wake_up(p, TS_NORMAL, 0), 0);
	sched_cgroup_fork(p, nullptr);
	wake_up_new_task(p);
	EXPECT_EQ(p->state, TS_RUNNING);
	EXPECT_EQ(p->queued_state, ON_RQ_QUEUED);
	EXPECT_EQ(cpu_rq(0)->nr_running, 1u);
	EXPECT_EQ(test_locks_held(), 0);
}

}
