// Real-time and deadline tasks spread over the processors: a waiting FIFO
// thread leaves a processor taken by a more urgent one, pushed by that
// processor (at a switch or after a policy change) or pulled (directly or through the push chain) by one whose work
// became less urgent, and two deadline threads run side by side. On one
// processor the same cases check that nothing moves and no chain starts.
// Part of the "sched_smp" selection.
#include "sched.h"

#include <arch/processor.h>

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

bool two_cpus()
{
	return num_online_cpus() >= 2;
}

int set_fifo(task_struct *p, unsigned int priority)
{
	sched_attributes attr = {};

	attr.size = sizeof(attr);
	attr.policy = SCHED_FIFO;
	attr.priority = priority;
	return sched_setattr_nocheck(p, &attr);
}

// A FIFO thread bound to cpu, not yet woken.
task_struct *fifo_thread(int (*fn)(void *), const char *name, unsigned int priority, unsigned int cpu)
{
	task_struct *p = kthread_create_on_node(fn, nullptr, -1, "%s", name);

	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	if (set_fifo(p, priority)) {
		kthread_stop(p);
		return ERR_PTR<task_struct>(-EINVAL);
	}
	return p;
}

// The test thread stays on processor 0 for the case, where the threads it
// starts are bound.
struct pin_to_cpu0 {
	cpumask saved;

	pin_to_cpu0()
	{
		cpumask_copy(&saved, &get_current()->allowed_mask);
		WARN_ON(set_cpus_allowed_ptr(get_current(), cpumask_of(0)));
	}
	~pin_to_cpu0() { WARN_ON(set_cpus_allowed_ptr(get_current(), &saved)); }
};

// ---- Push: a FIFO thread preempted on processor 0 moves to processor 1 ----

struct {
	task_struct *high;
	int low_cpu_before;		// where the low thread woke the high one
	int low_cpu_after;		// where it ran after the high one took over
	bool high_finished;
	bool low_beside_high;		// the low thread ran while the high one spun
	bool low_after_high;		// it ran again only after the high one was done
} push;

int push_low(void *)
{
	// Allowed everywhere from here on; it runs on processor 0.
	set_cpus_allowed_ptr(get_current(), cpu_possible_mask);
	WRITE_ONCE(push.low_cpu_before, raw_smp_processor_id());
	// The high thread preempts this one at its next scheduling point.
	wake_up_process(push.high);
	u64 t0 = ktime_get();

	while (ktime_get() - t0 < 300 * MS) {
		cond_resched();
		int cpu = raw_smp_processor_id();

		if (cpu == READ_ONCE(push.low_cpu_before))
			continue;
		// Elsewhere before the high thread is done: they run side by side.
		if (!READ_ONCE(push.high_finished))
			WRITE_ONCE(push.low_beside_high, true);
		break;
	}
	WRITE_ONCE(push.low_after_high, READ_ONCE(push.high_finished));
	WRITE_ONCE(push.low_cpu_after, raw_smp_processor_id());
	return ktest_sleep_until_stopped();
}

int push_high(void *)
{
	u64 t0 = ktime_get();

	while (!READ_ONCE(push.low_beside_high) && ktime_get() - t0 < 100 * MS)
		cpu_relax();
	WRITE_ONCE(push.high_finished, true);
	return ktest_sleep_until_stopped();
}

// A FIFO thread running on processor 0 is preempted there by a more urgent
// one bound to it: switching to that one pushes the waiting thread to the
// idle processor 1, where it runs while the urgent one still spins. On one
// processor it waits for the urgent one to finish.
void fifo_behind_higher_is_pushed()
{
	pin_to_cpu0 pin;
	root_domain *rd = this_rq()->root_dom;

	push = {};
	push.low_cpu_before = push.low_cpu_after = -1;
	push.high = fifo_thread(push_high, "push_high", 50, 0);
	KTEST_ASSERT(!IS_ERR(push.high));
	task_struct *low = fifo_thread(push_low, "push_low", 40, 0);

	if (IS_ERR(low)) {
		kthread_stop(push.high);
		KTEST_ASSERT(!IS_ERR(low));
	}
	wake_up_process(low);
	msleep(500);
	KTEST_EXPECT_EQ(READ_ONCE(push.low_cpu_before), 0);
	if (two_cpus()) {
		KTEST_EXPECT(READ_ONCE(push.low_beside_high));
		KTEST_EXPECT_EQ(READ_ONCE(push.low_cpu_after), 1);
	} else {
		KTEST_EXPECT(!READ_ONCE(push.low_beside_high));
		KTEST_EXPECT(READ_ONCE(push.low_after_high));
		KTEST_EXPECT_EQ(READ_ONCE(push.low_cpu_after), 0);
	}
	kthread_stop(low);
	kthread_stop(push.high);
	// Both asleep: nothing is left pushable.
	KTEST_EXPECT_EQ(atomic_read(&rd->overload_count), 0);
}

// ---- A policy change: a waiting fair thread made FIFO is pushed ----

struct {
	task_struct *waiting;
	bool holder_finished;
	bool ran_beside_holder;
	int waiting_cpu;
} change;

int change_waiting(void *)
{
	u64 t0 = ktime_get();

	while (ktime_get() - t0 < 300 * MS) {
		if (raw_smp_processor_id() != 0) {
			if (!READ_ONCE(change.holder_finished))
				WRITE_ONCE(change.ran_beside_holder, true);
			break;
		}
		cond_resched();
	}
	WRITE_ONCE(change.waiting_cpu, raw_smp_processor_id());
	return ktest_sleep_until_stopped();
}

// Processor 0's urgent thread: the fair thread queues behind it, may then run
// anywhere and becomes FIFO there, waiting.
int change_holder(void *)
{
	wake_up_process(change.waiting);
	set_cpus_allowed_ptr(change.waiting, cpu_possible_mask);
	WARN_ON(set_fifo(change.waiting, 40));
	u64 t0 = ktime_get();

	while (!READ_ONCE(change.ran_beside_holder) && ktime_get() - t0 < 200 * MS)
		cpu_relax();
	WRITE_ONCE(change.holder_finished, true);
	return ktest_sleep_until_stopped();
}

// The class change queues the push, which runs once the change has dropped
// the task's locks (under its run-queue lock again): the thread goes to the
// idle processor 1 while the urgent one still spins. On one processor it
// waits for the urgent one.
void fair_made_fifo_behind_higher_is_pushed()
{
	pin_to_cpu0 pin;

	change = {};
	change.waiting_cpu = -1;
	change.waiting = kthread_create_on_node(change_waiting, nullptr, -1, "change_waiting");
	KTEST_ASSERT(!IS_ERR(change.waiting));
	kthread_bind(change.waiting, 0);
	task_struct *holder = fifo_thread(change_holder, "change_holder", 50, 0);

	if (IS_ERR(holder)) {
		kthread_stop(change.waiting);
		KTEST_ASSERT(!IS_ERR(holder));
	}
	wake_up_process(holder);
	msleep(500);
	KTEST_EXPECT_EQ(change.waiting->class_ops, &realtime_class_table);
	if (two_cpus()) {
		KTEST_EXPECT(READ_ONCE(change.ran_beside_holder));
		KTEST_EXPECT_EQ(READ_ONCE(change.waiting_cpu), 1);
	} else {
		KTEST_EXPECT(!READ_ONCE(change.ran_beside_holder));
		KTEST_EXPECT_EQ(READ_ONCE(change.waiting_cpu), 0);
	}
	kthread_stop(holder);
	kthread_stop(change.waiting);
}

// ---- Pull: processor 1 drops its FIFO thread and takes a waiting one ----

struct {
	task_struct *waiting;
	bool widened;			// the waiting thread may now run anywhere
	bool holder_running;		// processor 0's urgent thread spins
	bool moved_beside_holder;	// the waiting thread ran elsewhere meanwhile
	int waiting_cpu;
} pull;

int pull_waiting(void *)
{
	u64 t0 = ktime_get();

	while (ktime_get() - t0 < 300 * MS) {
		cond_resched();
		if (raw_smp_processor_id() != 0) {
			if (READ_ONCE(pull.holder_running))
				WRITE_ONCE(pull.moved_beside_holder, true);
			break;
		}
	}
	WRITE_ONCE(pull.waiting_cpu, raw_smp_processor_id());
	return ktest_sleep_until_stopped();
}

// Processor 0's urgent thread: the waiting thread queues behind it, then may
// move; it spins until the thread ran elsewhere (or for 200 ms).
int pull_holder(void *)
{
	WRITE_ONCE(pull.holder_running, true);
	wake_up_process(pull.waiting);
	set_cpus_allowed_ptr(pull.waiting, cpu_possible_mask);
	WRITE_ONCE(pull.widened, true);
	u64 t0 = ktime_get();

	while (!READ_ONCE(pull.moved_beside_holder) && ktime_get() - t0 < 200 * MS)
		cpu_relax();
	WRITE_ONCE(pull.holder_running, false);
	return ktest_sleep_until_stopped();
}

// Processor 1's thread, more urgent than both: it leaves once the waiting
// thread may move, and processor 1 then looks for real-time work.
int pull_leaver(void *)
{
	u64 t0 = ktime_get();

	while (!READ_ONCE(pull.widened) && ktime_get() - t0 < 200 * MS)
		cpu_relax();
	return ktest_sleep_until_stopped();
}

// A FIFO thread waits on processor 0 behind a more urgent bound one; when
// processor 1's real-time thread sleeps, processor 1 takes the waiting thread:
// by a direct pull, or, with "RT_PUSH_IPI", through the push chain, which asks
// processor 0 to push and ends (its generation served, its root-domain
// reference dropped). On one processor the only overloaded processor is the
// puller itself: no chain starts and nothing moves.
void waiting_fifo_is_pulled(bool push_ipi)
{
	pin_to_cpu0 pin;
	root_domain *rd = this_rq()->root_dom;
	u32 features = READ_ONCE(sysctl_sched_features);
	int loop_next = atomic_read(&rd->push_loop_next);
	int refs = atomic_read(&rd->refcount);
	task_struct *leaver = nullptr;

	if (push_ipi)
		WRITE_ONCE(sysctl_sched_features, features | (1u << RT_PUSH_IPI));
	else
		WRITE_ONCE(sysctl_sched_features, features & ~(1u << RT_PUSH_IPI));
	pull = {};
	pull.waiting_cpu = -1;
	pull.waiting = fifo_thread(pull_waiting, "pull_waiting", 40, 0);
	task_struct *holder = fifo_thread(pull_holder, "pull_holder", 50, 0);

	if (two_cpus())
		leaver = fifo_thread(pull_leaver, "pull_leaver", 60, 1);
	if (IS_ERR(pull.waiting) || IS_ERR(holder) || IS_ERR(leaver)) {
		ktest_fail(__FILE__, __LINE__, "thread creation");
		goto out;
	}
	if (leaver) {
		wake_up_process(leaver);
		// Running on processor 1 before the waiting thread queues.
		while (!task_on_cpu(leaver))
			cpu_relax();
	}
	wake_up_process(holder);
	msleep(500);
	if (two_cpus()) {
		KTEST_EXPECT(READ_ONCE(pull.moved_beside_holder));
		KTEST_EXPECT_EQ(READ_ONCE(pull.waiting_cpu), 1);
		if (push_ipi)
			KTEST_EXPECT(atomic_read(&rd->push_loop_next) != loop_next);
	} else {
		KTEST_EXPECT(!READ_ONCE(pull.moved_beside_holder));
		KTEST_EXPECT_EQ(READ_ONCE(pull.waiting_cpu), 0);
	}
	if (!push_ipi || !two_cpus())
		KTEST_EXPECT_EQ(atomic_read(&rd->push_loop_next), loop_next);
	// No chain runs or holds the root domain any more.
	KTEST_EXPECT_EQ(READ_ONCE(rd->push_target_cpu), -1);
	KTEST_EXPECT_EQ(atomic_read(&rd->refcount), refs);
out:
	if (!IS_ERR_OR_NULL(leaver))
		kthread_stop(leaver);
	if (!IS_ERR(holder))
		kthread_stop(holder);
	if (!IS_ERR(pull.waiting))
		kthread_stop(pull.waiting);
	WRITE_ONCE(sysctl_sched_features, features);
	KTEST_EXPECT_EQ(atomic_read(&rd->overload_count), 0);
}

void waiting_fifo_is_pulled_directly()
{
	waiting_fifo_is_pulled(false);
}

void waiting_fifo_is_pushed_by_the_chain()
{
	waiting_fifo_is_pulled(true);
}

// ---- Deadline: two threads run at once on two processors ----

struct {
	int cpu[2];
	u32 beat[2];			// ktime in 1024 ns units at the last look
	u32 cpus_seen[2];		// mask of processors each ran on
	bool together;
} dl;

int dl_spin(void *arg)
{
	int me = int(reinterpret_cast<uintptr_t>(arg));
	u64 t0 = ktime_get();

	while (ktime_get() - t0 < 400 * MS && !READ_ONCE(dl.together)) {
		int cpu = raw_smp_processor_id();
		u32 now = u32(ktime_get() >> 10);

		WRITE_ONCE(dl.cpu[me], cpu);
		WRITE_ONCE(dl.beat[me], now);
		dl.cpus_seen[me] |= 1u << cpu;
		int other_cpu = READ_ONCE(dl.cpu[1 - me]);
		u32 other_beat = READ_ONCE(dl.beat[1 - me]);

		// The other one looked within the last 2 ms from another processor.
		if (other_cpu >= 0 && other_cpu != cpu && now - other_beat < 2000)
			WRITE_ONCE(dl.together, true);
		cond_resched();
	}
	return ktest_sleep_until_stopped();
}

int set_deadline(task_struct *p, u64 runtime, u64 period)
{
	sched_attributes attr = {};

	attr.size = sizeof(attr);
	attr.policy = SCHED_DEADLINE;
	attr.runtime = runtime;
	attr.deadline = attr.period = period;
	return sched_setattr_nocheck(p, &attr);
}

// Each has 20 ms of every 100 ms and would spin for ever: on two processors
// they meet, each on its own; on one they take turns there.
void two_deadline_threads_on_two_cpus()
{
	task_struct *t[2] = {};
	struct dl_bw *dl_b = &this_rq()->root_dom->dl_bw;
	u64 admitted = READ_ONCE(dl_b->total_bw);

	dl = {};
	dl.cpu[0] = dl.cpu[1] = -1;
	for (int i = 0; i < 2; i++) {
		t[i] = kthread_create_on_node(dl_spin, reinterpret_cast<void *>(uintptr_t(i)), -1, "dl_pair%d", i);
		if (IS_ERR(t[i]) || set_deadline(t[i], 20 * MS, 100 * MS)) {
			ktest_fail(__FILE__, __LINE__, "deadline thread");
			goto out;
		}
	}
	wake_up_process(t[0]);
	wake_up_process(t[1]);
	msleep(600);
	KTEST_EXPECT(READ_ONCE(dl.cpus_seen[0]) != 0);
	KTEST_EXPECT(READ_ONCE(dl.cpus_seen[1]) != 0);
	if (two_cpus()) {
		KTEST_EXPECT(READ_ONCE(dl.together));
	} else {
		KTEST_EXPECT(!READ_ONCE(dl.together));
		KTEST_EXPECT_EQ(READ_ONCE(dl.cpus_seen[0]) | READ_ONCE(dl.cpus_seen[1]), 1u);
	}
out:
	for (task_struct *p : t)
		if (!IS_ERR_OR_NULL(p))
			kthread_stop(p);
	// Their bandwidth goes back to the root domain by their zero-lag time.
	for (int ms = 0; ms < 1000 && READ_ONCE(dl_b->total_bw) != admitted; ms += 10)
		msleep(10);
	KTEST_EXPECT_EQ(READ_ONCE(dl_b->total_bw), admitted);
}

}

KTEST_SUITE(push_pull, "sched_smp",
	    { "fifo_behind_higher_is_pushed", fifo_behind_higher_is_pushed },
	    { "fair_made_fifo_behind_higher_is_pushed", fair_made_fifo_behind_higher_is_pushed },
	    { "waiting_fifo_is_pulled_directly", waiting_fifo_is_pulled_directly },
	    { "waiting_fifo_is_pushed_by_the_chain", waiting_fifo_is_pushed_by_the_chain },
	    { "two_deadline_threads_on_two_cpus", two_deadline_threads_on_two_cpus });
