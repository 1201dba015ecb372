// Task creation and release on the board: the boot tasks, kernel threads that
// run and are reaped, creation refused by its checks and limits, and task
// records and kernel stacks going back after many threads have come and gone.
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/memblock.h>
#include <vorna/mmzone.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>
#include <vorna/string.h>

#include "internals.h"

namespace {

struct baseline {
	unsigned long records;		// objects of the "task_struct" cache
	unsigned long stack_kb;		// the kernel-stack statistic
};

// The kernel-stack statistic with every processor's unfolded change added:
// the global value alone lags by up to a threshold per processor, by an
// amount that depends on where the stacks were counted.
unsigned long stack_kb_exact()
{
	pglist_data *pgdat = NODE_DATA(0);
	long x = atomic_long_read(&vm_node_stat[NR_KERNEL_STACK_KB]);
	unsigned int cpu;

	for_each_online_cpu(cpu)
		x += per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->vm_node_stat_diff[NR_KERNEL_STACK_KB];
	return x < 0 ? 0 : static_cast<unsigned long>(x);
}

baseline measure()
{
	// A task goes in three chained callbacks (the last RCU holder's put, the
	// record's release, the stack's free), each queued by the one before:
	// a barrier waits only for callbacks queued before it, so one each.
	for (int i = 0; i < 3; i++)
		rcu_barrier();
	return { kmem_cache_objects_in_use(task_struct_cachep), stack_kb_exact() };
}

// Waits until the task has been released by its reaper and its last switch.
void wait_released(task_struct *t)
{
	for (int i = 0; i < 500 && refcount_read(&t->rcu_holders); i++)
		msleep(10);
	KTEST_EXPECT_EQ(refcount_read(&t->rcu_holders), 0u);
}

[[noreturn]] int exit_at_once(void *)
{
	do_exit(0);
}

void boot_tasks()
{
	KTEST_EXPECT(!strcmp(init_task.comm, "swapper/0"));
	KTEST_EXPECT_EQ(init_task.tid, 0);
	KTEST_EXPECT(init_task.own_pid == &boot_pid);

	rcu_read_lock();
	task_struct *init = find_task_by_pid_ns(1, &init_pid_ns);
	task_struct *kthreadd = find_task_by_pid_ns(2, &init_pid_ns);
	// The suites run in process 1.
	KTEST_EXPECT(init == get_current());
	KTEST_EXPECT(init && init->tgid == 1 && init->leader_task == init && !(init->flags & TASK_KTHREAD));
	KTEST_EXPECT(init && init->birth_parent == &init_task);
	KTEST_EXPECT(kthreadd && !strcmp(kthreadd->comm, "kthreadd"));
	KTEST_EXPECT(kthreadd && kthreadd->tgid == 2 && (kthreadd->flags & TASK_KTHREAD));
	KTEST_EXPECT(kthreadd && kthreadd->birth_parent == &init_task);
	rcu_read_unlock();
	KTEST_EXPECT(init_pid_ns.ns_reaper == init);
	KTEST_EXPECT(init->signal->flags & SIGSTATE_UNKILLABLE);
	KTEST_EXPECT(nr_processes() >= 2);
	KTEST_EXPECT(thread_count >= 2 && thread_count < thread_limit);
	KTEST_EXPECT(thread_limit >= THREAD_LIMIT_FLOOR);
}

struct run_record {
	int tid;			// the thread's own number, as it saw it
	int comm_ok;
};

int record_and_exit(void *arg)
{
	auto *r = static_cast<run_record *>(arg);

	WRITE_ONCE(r->comm_ok, !strcmp(get_current()->comm, "ktest_run"));
	__atomic_store_n(&r->tid, get_current()->tid, __ATOMIC_RELEASE);
	do_exit(0);
}

// One run: whether the counts of threads, task records and stacks came back.
bool thread_runs_and_reaps_once()
{
	run_record rec = {};
	int threads = READ_ONCE(thread_count);
	baseline before = measure();

	int nr = kernel_thread(record_and_exit, &rec, "ktest_run", CLONE_FS | CLONE_FILES | SIGCHLD);
	KTEST_EXPECT(nr > 1);
	if (nr <= 1)
		return true;	// recorded; no point in another run
	rcu_read_lock();
	task_struct *t = find_task_by_pid_ns(nr, &init_pid_ns);
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	KTEST_EXPECT(t);
	if (!t)
		return true;
	KTEST_EXPECT(t->birth_parent == get_current());
	KTEST_EXPECT(t->flags & TASK_KTHREAD);

	for (int i = 0; i < 500 && !__atomic_load_n(&rec.tid, __ATOMIC_ACQUIRE); i++)
		msleep(10);
	KTEST_EXPECT_EQ(rec.tid, nr);
	KTEST_EXPECT(rec.comm_ok);
	// A child of ours with SIGCHLD as its exit signal waits to be reaped.
	int status = -1;
	KTEST_EXPECT_EQ(kernel_wait(nr, &status), nr);
	KTEST_EXPECT_EQ(status, -1);	// exited with 0: nothing stored
	wait_released(t);
	KTEST_EXPECT(t->exit_stage == EXITSTATE_DEAD);
	rcu_read_lock();
	KTEST_EXPECT(!find_task_by_pid_ns(nr, &init_pid_ns));
	rcu_read_unlock();
	KTEST_EXPECT(list_empty(&get_current()->children));
	put_task_struct(t);

	baseline after = measure();
	return READ_ONCE(thread_count) == threads && after.records == before.records &&
	       after.stack_kb == before.stack_kb;
}

// A thread of kernel_thread runs its function with its argument, then exits
// and is reaped by its parent: its number and its record are gone. A work-queue pool may
// start a worker during a run; a thread that is not reaped shows on every run.
void kernel_thread_runs_and_reaps()
{
	KTEST_EXPECT(ktest_within_tries(3, thread_runs_and_reaps_once));
}

// Flag combinations refused before anything is taken.
void refused_flags()
{
	int x;
	struct {
		u64 flags;
		int __user *pidfd;
		int __user *parent_tid;
	} rows[] = {
		{ CLONE_NEWNS | CLONE_FS },
		{ CLONE_NEWUSER | CLONE_FS },
		{ CLONE_THREAD | CLONE_VM },			// threads share the handlers
		{ CLONE_THREAD | CLONE_SIGHAND },		// and the address space
		{ CLONE_SIGHAND },				// shared handlers need a shared space
		{ CLONE_PIDFD | CLONE_DETACHED },
		{ CLONE_PIDFD | CLONE_PARENT_SETTID, &x, &x },	// one address for both
	};
	baseline before = measure();
	for (auto &r : rows) {
		clone_request args = {};
		args.flags = r.flags;
		args.pidfd = r.pidfd;
		args.parent_tid = r.parent_tid;
		args.exit_signal = SIGCHLD;
		args.kthread = 1;
		args.thread_fn = exit_at_once;
		KTEST_EXPECT_EQ(kernel_clone(&args), -EINVAL);
	}
	baseline after = measure();
	KTEST_EXPECT_EQ(after.records, before.records);
	KTEST_EXPECT_EQ(after.stack_kb, before.stack_kb);
}

// At the thread limit creation fails with -EAGAIN after the record and stack
// were taken; both go back.
void thread_limit_refuses()
{
	baseline before, after;
	int saved = thread_limit;

	// The counts are machine-wide: a worker the other CPU starts or ends
	// meanwhile moves them, so the round is tried again then; a refused
	// creation that keeps a record or a stack misses every round.
	for (int round = 0; round < 5; round++) {
		before = measure();
		WRITE_ONCE(thread_limit, READ_ONCE(thread_count));
		int nr = kernel_thread(exit_at_once, nullptr, "ktest_limit", CLONE_FS | CLONE_FILES | SIGCHLD);
		WRITE_ONCE(thread_limit, saved);
		KTEST_ASSERT_EQ(nr, -EAGAIN);
		after = measure();
		if (after.records == before.records && after.stack_kb == before.stack_kb)
			break;
	}
	KTEST_EXPECT_EQ(after.records, before.records);
	KTEST_EXPECT_EQ(after.stack_kb, before.stack_kb);
}

constexpr int many = 200;

int many_started;

int until_stopped(void *)
{
	__atomic_fetch_add(&many_started, 1, __ATOMIC_RELEASE);
	return ktest_sleep_until_stopped();
}

// Threads created, started and stopped give back every task record and every
// kernel stack once their releases have passed a grace period, their stacks
// counted while they live. The counts are
// machine-wide: a worker the other CPU starts or ends meanwhile moves them
// too, so the round is tried again then; a leak misses on every round.
bool many_threads_round()
{
	static task_struct *threads[many];
	baseline before = measure();
	int made = 0;

	many_started = 0;

	for (; made < many; made++) {
		task_struct *t = kthread_create_on_node(until_stopped, nullptr, NUMA_NO_NODE, "ktest_many/%d", made);
		if (IS_ERR(t))
			break;
		// One reference for kthread_stop_put to drop, one to watch the release with.
		get_task_struct(t);
		get_task_struct(t);
		threads[made] = t;
		wake_up_process(t);
	}
	KTEST_EXPECT_EQ(made, many);
	bool stacks_counted = stack_kb_exact() >= before.stack_kb + made * THREAD_SIZE / 1024;
	// Each has run its function before it is stopped (one stopped before its
	// first run returns -EINTR): with two CPUs the last ones woken may still
	// wait in the other CPU's queue.
	for (int ms = 0; ms < 10000 && __atomic_load_n(&many_started, __ATOMIC_ACQUIRE) < made; ms++)
		msleep(1);
	KTEST_EXPECT_EQ(__atomic_load_n(&many_started, __ATOMIC_ACQUIRE), made);
	for (int i = 0; i < made; i++)
		KTEST_EXPECT_EQ(kthread_stop_put(threads[i]), 0);
	for (int i = 0; i < made; i++) {
		wait_released(threads[i]);
		put_task_struct(threads[i]);
	}
	baseline after = measure();
	return stacks_counted && after.records == before.records && after.stack_kb == before.stack_kb;
}

void many_threads_return_records()
{
	KTEST_EXPECT(ktest_within_tries(3, many_threads_round));
}

}	// namespace

KTEST_SUITE(fork, "sched",
	{"boot_tasks", boot_tasks},
	{"kernel_thread_runs_and_reaps", kernel_thread_runs_and_reaps},
	{"refused_flags", refused_flags},
	{"thread_limit_refuses", thread_limit_refuses},
	{"many_threads_return_records", many_threads_return_records});
