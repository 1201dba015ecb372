// Affinity changes on two run queues of a test program, with a stopper the
// test plays: requests are queued and run when a caller waits, on their
// processor, after the moved task has been taken off it. The task under test
// is of the stop class, whose queueing is a count: what is tested is the
// hand-shake, not a class's queue.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/completion.h>
#include <vorna/errno.h>
#include <vorna/slab.h>
#include <vorna/stop_machine.h>
#include <vorna/wait_bit.h>
#include <warn_record.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

namespace {

struct stop_req {
	unsigned int cpu;
	cpu_stop_fn_t fn;
	void *arg;
};
stop_req queue[8];
int queued, ran, requests;
// Runs when a request is queued (another caller arriving meanwhile).
void (*on_queue)();
// The task that the stopper takes its processor from.
task_struct *victim;

void run_one_stopper_request()
{
	stop_req r = queue[ran++];
	int back = smp_processor_id();

	// The stopper runs on r.cpu; the task it preempted is off the processor.
	if (victim && task_cpu(victim) == int(r.cpu)) {
		victim->running_on_cpu = 0;
	}
	env_run_on(int(r.cpu));
	r.fn(r.arg);
	env_run_on(back);
}

}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_request *)
{
	EXPECT_LT(queued, 8);
	queue[queued++] = {cpu, fn, arg};
	requests++;
	if (on_queue) {
		void (*hook)() = on_queue;

		on_queue = nullptr;
		hook();
	}
	return true;
}

// Waiting is where the stopper gets its turn.
void wait_for_completion(completion *x)
{
	while (!x->done) {
		if (ran == queued) {
			EXPECT_TRUE(false) << "waits for a completion that no queued request completes";
			return;
		}
		run_one_stopper_request();
	}
}

void complete_all(completion *x)
{
	x->done = ~0u;
}

namespace {

// p of the stop class on cpu: queued (and running when asked) there.
void place(task_struct *p, int cpu, bool queued_there, bool running)
{
	p->class_ops = &stop_class_table;
	p->flags |= TASK_KTHREAD;
	task_thread_info(p)->cpu = cpu;
	p->state = queued_there ? TS_RUNNING : TS_INTERRUPTIBLE;
	if (queued_there) {
		p->queued_state = ON_RQ_QUEUED;
		cpu_rq(cpu)->nr_running++;
	}
	if (running) {
		p->running_on_cpu = 1;
		cpu_rq(cpu)->curr = p;
	}
}

void reset()
{
	env_reset();
	wait_bit_init();
	queued = ran = requests = 0;
	on_queue = nullptr;
	victim = nullptr;
	warn_count = 0;
}

const cpumask *only(int cpu)
{
	return cpumask_of(cpu);
}

TEST(SchedAffinity, SleepingTaskNeedsNoStopper)
{
	reset();
	env_task t(1);
	place(t.task, 1, false, false);

	EXPECT_EQ(set_cpus_allowed_ptr(t.task, only(0)), 0);
	EXPECT_EQ(requests, 0);
	EXPECT_TRUE(cpumask_equal(&t.task->allowed_mask, only(0)));
	EXPECT_EQ(t.task->allowed_cpu_count, 1);
	// Placed by its wake-up, where the mask allows.
	EXPECT_EQ(task_cpu(t.task), 1);
	EXPECT_EQ(t.task->affinity_pending_ptr, nullptr);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(SchedAffinity, QueuedTaskMovedAtOnce)
{
	reset();
	env_task t(1);
	place(t.task, 1, true, false);

	EXPECT_EQ(set_cpus_allowed_ptr(t.task, only(0)), 0);
	EXPECT_EQ(requests, 0);
	EXPECT_EQ(task_cpu(t.task), 0);
	EXPECT_EQ(t.task->queued_state, ON_RQ_QUEUED);
	EXPECT_EQ(cpu_rq(1)->nr_running, 0u);
	EXPECT_EQ(cpu_rq(0)->nr_running, 1u);
	EXPECT_EQ(t.task->se.nr_migrations, 1u);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(SchedAffinity, RunningTaskMovedByItsProcessorsStopper)
{
	reset();
	env_task t(1);
	place(t.task, 1, true, true);
	victim = t.task;

	EXPECT_EQ(set_cpus_allowed_ptr(t.task, only(0)), 0);
	ASSERT_EQ(requests, 1);
	EXPECT_EQ(queue[0].cpu, 1u);
	EXPECT_EQ(ran, 1);
	EXPECT_EQ(task_cpu(t.task), 0);
	EXPECT_EQ(cpu_rq(0)->nr_running, 1u);
	EXPECT_EQ(t.task->affinity_pending_ptr, nullptr);
	EXPECT_EQ(test_locks_held(), 0);
	EXPECT_EQ(warn_count, 0u);
}

// A change that keeps the task where it runs returns at once and leaves the
// pending move alone; a later one that excludes the processor again joins it.
task_struct *joining;
int second_result, third_result, refs_while_joined;

void change_while_queued()
{
	auto *pending = static_cast<affinity_pending *>(joining->affinity_pending_ptr);

	ASSERT_NE(pending, nullptr);
	EXPECT_EQ(atomic_read(&pending->refs), 1);
	second_result = set_cpus_allowed_ptr(joining, cpu_possible_mask);
	EXPECT_EQ(joining->affinity_pending_ptr, pending);
	EXPECT_EQ(ran, 0);
	// The joining caller waits; the stopper runs while it does.
	on_queue = [] { EXPECT_TRUE(false) << "a second stopper request"; };
	third_result = set_cpus_allowed_ptr(joining, only(0));
	refs_while_joined = atomic_read(&pending->refs);
	on_queue = nullptr;
}

TEST(SchedAffinity, ConcurrentChangeJoinsThePendingMove)
{
	reset();
	env_task t(1);
	place(t.task, 1, true, true);
	victim = joining = t.task;
	second_result = third_result = refs_while_joined = 1;
	on_queue = change_while_queued;

	EXPECT_EQ(set_cpus_allowed_ptr(t.task, only(0)), 0);
	EXPECT_EQ(second_result, 0);
	EXPECT_EQ(third_result, 0);
	// The joiner has dropped its reference; the installer still held one.
	EXPECT_EQ(refs_while_joined, 1);
	EXPECT_EQ(requests, 1);
	EXPECT_EQ(task_cpu(t.task), 0);
	EXPECT_EQ(t.task->affinity_pending_ptr, nullptr);
	EXPECT_EQ(test_locks_held(), 0);
}

// Every refusal gives back the task's locks and the interrupt state.
TEST(SchedAffinity, RefusalsReleaseTheLocks)
{
	struct row {
		const char *what;
		unsigned int task_flags;
		unsigned int request_flags;
		unsigned long active;
		const cpumask *mask;
		int expected;
	} rows[] = {
		{"no active processor in the mask", 0, 0, 1, only(1), -EINVAL},
		{"forbidden and checked", TASK_NO_SETAFFINITY, AFFINITY_CHECK, 3, only(0), -EINVAL},
		{"forbidden, not checked", TASK_NO_SETAFFINITY, 0, 3, only(0), 0},
	};

	for (const row &r : rows) {
		reset();
		env_task t(1);
		place(t.task, 1, false, false);
		t.task->flags &= ~TASK_KTHREAD;
		t.task->flags |= r.task_flags;
		__cpu_active_mask.bits[0] = r.active;
		affinity_request ac = {r.mask, nullptr, r.request_flags};

		EXPECT_EQ(__set_cpus_allowed_ptr(t.task, &ac), r.expected) << r.what;
		EXPECT_EQ(test_locks_held(), 0) << r.what;
		EXPECT_FALSE(irqs_disabled()) << r.what;
		__cpu_active_mask.bits[0] = 3;
	}
}

TEST(SchedAffinity, PinnedCurrentTaskRefusedWithBusy)
{
	reset();
	task_struct *me = env_current();

	me->migrate_disable_depth = 1;
	EXPECT_EQ(set_cpus_allowed_ptr(me, only(1)), -EBUSY);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(test_locks_held(), 0);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_TRUE(cpumask_equal(&me->allowed_mask, cpu_possible_mask));
	me->migrate_disable_depth = 0;
}

// A processor that does not exist: refused for a user task; a kernel thread
// keeps the mask as given and runs on a valid processor of it.
TEST(SchedAffinity, ImpossibleProcessorOnlyForKernelThreads)
{
	for (int kthread = 0; kthread < 2; kthread++) {
		reset();
		env_task t(0);
		place(t.task, 0, false, false);
		if (!kthread)
			t.task->flags &= ~TASK_KTHREAD;
		cpumask_copy(&t.task->allowed_mask, only(0));
		__cpu_possible_mask.bits[0] = 1;
		__cpu_online_mask.bits[0] = 1;
		__cpu_active_mask.bits[0] = 1;
		cpumask both = {{3}};

		EXPECT_EQ(set_cpus_allowed_ptr(t.task, &both), kthread ? 0 : -EINVAL);
		EXPECT_EQ(cpumask_equal(&t.task->allowed_mask, &both), kthread == 1);
		EXPECT_EQ(task_cpu(t.task), 0);
		EXPECT_EQ(test_locks_held(), 0);
		__cpu_possible_mask.bits[0] = __cpu_online_mask.bits[0] = __cpu_active_mask.bits[0] = 3;
	}
}

// The same mask again with a new user mask swaps only the user mask.
TEST(SchedAffinity, SameMaskSwapsOnlyTheUserMask)
{
	reset();
	env_task t(1);
	place(t.task, 1, true, true);
	cpumask old_user = {{1}}, new_user = {{2}};
	t.task->user_allowed_mask = &old_user;
	affinity_request ac = {cpu_possible_mask, &new_user, AFFINITY_USER};

	EXPECT_EQ(__set_cpus_allowed_ptr(t.task, &ac), 0);
	EXPECT_EQ(t.task->user_allowed_mask, &new_user);
	EXPECT_EQ(ac.user_request_mask, &old_user);
	EXPECT_EQ(requests, 0);
	EXPECT_EQ(test_locks_held(), 0);
	t.task->user_allowed_mask = nullptr;
}

// A kernel request is narrowed to the user-requested mask while they overlap.
TEST(SchedAffinity, UserMaskNarrowsKernelRequests)
{
	reset();
	env_task t(1);
	place(t.task, 1, false, false);
	cpumask user = {{2}};
	t.task->user_allowed_mask = &user;

	EXPECT_EQ(set_cpus_allowed_ptr(t.task, cpu_possible_mask), 0);
	EXPECT_TRUE(cpumask_equal(&t.task->allowed_mask, only(1)));
	EXPECT_EQ(set_cpus_allowed_ptr(t.task, only(0)), 0);
	EXPECT_TRUE(cpumask_equal(&t.task->allowed_mask, only(0)));
	t.task->user_allowed_mask = nullptr;
}

TEST(SchedAffinity, UserMaskCopiedAtFork)
{
	reset();
	env_task parent(0), child(0);
	cpumask *mask = static_cast<cpumask *>(kmalloc(2 * sizeof(void *), GFP_KERNEL));
	ASSERT_NE(mask, nullptr);
	cpumask_copy(mask, only(1));
	parent.task->user_allowed_mask = mask;

	long live = test_alloc_live();
	test_alloc_fail_nth(1);
	EXPECT_EQ(dup_user_cpus_ptr(child.task, parent.task, 0), -ENOMEM);
	EXPECT_EQ(child.task->user_allowed_mask, nullptr);
	test_alloc_reset();

	EXPECT_EQ(dup_user_cpus_ptr(child.task, parent.task, 0), 0);
	ASSERT_NE(child.task->user_allowed_mask, nullptr);
	EXPECT_NE(child.task->user_allowed_mask, mask);
	EXPECT_TRUE(cpumask_equal(child.task->user_allowed_mask, only(1)));
	release_user_cpus_ptr(child.task);
	EXPECT_EQ(child.task->user_allowed_mask, nullptr);
	EXPECT_EQ(test_alloc_live(), live);
	release_user_cpus_ptr(parent.task);
}

}
