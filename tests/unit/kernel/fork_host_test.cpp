// Task creation and release on the test support: what a new process or thread
// is linked to and shares, that every failure on the way gives back all it
// took, the two reference counts that free a record and its stack only after
// grace periods, a stack kept when its task was not dead, and the walk over
// the process tree.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/fs_struct.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/nsproxy.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/radix_tree.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>
#include <warn_record.h>

#include "fork_env.h"
#include "kernel/internals.h"

namespace {

constexpr u64 KTHREAD_FLAGS = CLONE_VM | CLONE_UNTRACED | CLONE_FS | CLONE_FILES;

struct Fork : testing::Test {
	void SetUp() override
	{
		env::reset();
		test_alloc_reset();
		static task_struct *keeper;
		test_set_current(&init_thread_union.info);
		if (!keeper) {
			radix_tree_init();
			pid_idr_init();
			fork_init();
			proc_caches_init();
			// A thread of the boot task holds the first number for good, so
			// that the pid map keeps its node and the counts below stay exact.
			keeper = make(KTHREAD_FLAGS | CLONE_THREAD | CLONE_SIGHAND, "keeper");
			ASSERT_FALSE(IS_ERR(keeper));
		}
	}

	void TearDown() override
	{
		test_set_current(nullptr);
		test_rcu_grace_period();
	}

	// A kernel-thread-like task made by the current one.
	static task_struct *make(u64 flags = KTHREAD_FLAGS, const char *name = "child", int exit_signal = 18)
	{
		clone_request args = {};
		args.flags = flags;
		args.name = name;
		args.exit_signal = exit_signal;
		args.kthread = 1;
		args.thread_fn = [](void *) { return 0; };
		return copy_process(nullptr, 0, -1, &args);
	}

	// What exit and the last switch do for a task of this test, then the
	// grace periods that free it.
	static void finish(task_struct *p, bool dead = true)
	{
		if (dead)
			p->state = TS_DEAD;
		exit_fs(p);
		exit_nsproxy_namespaces(p);
		p->exit_stage = EXITSTATE_DEAD;
		release_task(p);
		exit_task_stack_account(p);
		put_task_struct_rcu_user(p);
		while (test_rcu_pending())
			test_rcu_grace_period();
	}

	static void as_current(task_struct *p) { test_set_current(static_cast<thread_info *>(p->stack)); }
};

// What may be taken and must come back.
struct snapshot {
	long live, pages, stack_kb;
	int threads, processes, cred_refs, fs_users;
	unsigned int ns_refs;

	static snapshot take()
	{
		return { test_alloc_live(), env::pages_used, env::stack_kb, thread_count, nr_processes(),
			 atomic_read(&init_cred.usage), init_fs.users, refcount_read(&init_nsproxy.count) };
	}
	bool operator==(const snapshot &o) const
	{
		return live == o.live && pages == o.pages && stack_kb == o.stack_kb && threads == o.threads &&
		       processes == o.processes && cred_refs == o.cred_refs && fs_users == o.fs_users &&
		       ns_refs == o.ns_refs;
	}
};

void PrintTo(const snapshot &s, std::ostream *os)
{
	*os << "live " << s.live << " pages " << s.pages << " stack_kb " << s.stack_kb << " threads "
	    << s.threads << " processes " << s.processes << " cred " << s.cred_refs << " fs " << s.fs_users
	    << " ns " << s.ns_refs;
}

TEST_F(Fork, NewProcessIsLinkedAndReleased)
{
	// The first one fills the pid map's node reserve, which stays.
	finish(make());
	snapshot before = snapshot::take();
	unsigned long created = fork_total;

	task_struct *p = make();
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_STREQ(p->comm, "child");
	EXPECT_EQ(p->state, TS_NEW);
	EXPECT_TRUE(p->flags & TASK_KTHREAD);
	EXPECT_TRUE(p->flags & TASK_FORKNOEXEC);
	EXPECT_EQ(refcount_read(&p->usage), 1u);
	EXPECT_EQ(refcount_read(&p->rcu_holders), 2u);
	EXPECT_EQ(fork_total, created + 1);

	// Its own stack, with its thread record at the base and the marker above it.
	auto *ti = static_cast<thread_info *>(p->stack);
	EXPECT_EQ(ti->task, p);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p->stack) % THREAD_SIZE, 0u);
	EXPECT_EQ(*reinterpret_cast<unsigned long *>(ti + 1), STACK_END_MAGIC);
	EXPECT_EQ(env::stack_kb, before.stack_kb + 8);
	EXPECT_EQ(env::pages_used, before.pages + 2);

	// Its own pid and process, under the creator.
	EXPECT_GT(p->tid, 0);
	EXPECT_EQ(p->tgid, p->tid);
	EXPECT_EQ(p->leader_task, p);
	EXPECT_EQ(p->exit_signal, 18);
	EXPECT_EQ(p->birth_parent, &init_task);
	EXPECT_EQ(p->parent, &init_task);
	EXPECT_EQ(find_task_by_pid_ns(p->tid, &init_pid_ns), p);
	EXPECT_EQ(pid_task(p->signal->pids[PIDKIND_TGID], PIDKIND_TGID), p);
	EXPECT_EQ(p->signal->pids[PIDKIND_SID], &boot_pid);
	EXPECT_EQ(thread_count, before.threads + 1);
	EXPECT_EQ(nr_processes(), before.processes + 1);
	bool child = false;
	for (task_struct *c : list_entries<&task_struct::sibling_link>(&init_task.children))
		child = child || c == p;
	EXPECT_TRUE(child);

	// Shared context and credentials, handlers and signal state of its own.
	EXPECT_EQ(p->fs, &init_fs);
	EXPECT_EQ(init_fs.users, before.fs_users + 1);
	EXPECT_EQ(p->subjective_cred, &init_cred);
	EXPECT_EQ(atomic_read(&init_cred.usage), before.cred_refs + 2);
	EXPECT_EQ(p->nsproxy, &init_nsproxy);
	EXPECT_NE(p->sighand, init_task.sighand);
	EXPECT_EQ(refcount_read(&p->sighand->count), 1u);
	EXPECT_NE(p->signal, init_task.signal);
	EXPECT_EQ(atomic_read(&p->signal->live), 1);

	// Reaped and switched away from: unlinked at once, but readers under RCU may
	// still hold it. The holds end after a grace period and drop the last
	// reference; the record goes after the next, its stack after a third.
	int tid = p->tid;
	long live = test_alloc_live();
	void *stack = p->stack;
	p->state = TS_DEAD;
	exit_fs(p);
	exit_nsproxy_namespaces(p);
	p->exit_stage = EXITSTATE_DEAD;
	release_task(p);
	exit_task_stack_account(p);
	put_task_struct_rcu_user(p);
	EXPECT_EQ(find_task_by_pid_ns(tid, &init_pid_ns), nullptr);
	EXPECT_EQ(thread_count, before.threads);
	EXPECT_EQ(refcount_read(&p->rcu_holders), 0u);
	EXPECT_EQ(refcount_read(&p->usage), 1u);
	EXPECT_EQ(test_alloc_live(), live - 1);		// the handler table, type-safe under RCU
	test_rcu_grace_period();
	EXPECT_EQ(refcount_read(&p->usage), 0u);
	EXPECT_EQ(test_alloc_live(), live - 2);		// and the pid
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live - 4);		// and the record and its signal state
	EXPECT_TRUE(env::page_in_use(stack));
	test_rcu_grace_period();
	EXPECT_FALSE(env::page_in_use(stack));
	while (test_rcu_pending())
		test_rcu_grace_period();
	EXPECT_EQ(snapshot::take(), before);
}

TEST_F(Fork, ThreadSharesItsProcess)
{
	task_struct *p = make();
	ASSERT_FALSE(IS_ERR(p));
	as_current(p);
	task_struct *t = make(KTHREAD_FLAGS | CLONE_THREAD | CLONE_SIGHAND, "thread");
	test_set_current(&init_thread_union.info);
	ASSERT_FALSE(IS_ERR(t));

	EXPECT_EQ(t->tgid, p->tid);
	EXPECT_NE(t->tid, p->tid);
	EXPECT_EQ(t->leader_task, p);
	EXPECT_EQ(t->exit_signal, -1);
	EXPECT_EQ(t->birth_parent, &init_task);	// the process's parent, not the creator
	EXPECT_EQ(t->signal, p->signal);
	EXPECT_EQ(p->signal->thread_total, 2);
	EXPECT_EQ(atomic_read(&p->signal->live), 2);
	EXPECT_EQ(refcount_read(&p->signal->share_count), 2u);
	EXPECT_EQ(t->sighand, p->sighand);
	EXPECT_EQ(refcount_read(&p->sighand->count), 2u);
	EXPECT_EQ(find_task_by_pid_ns(t->tid, &init_pid_ns), t);
	EXPECT_TRUE(list_empty(&p->children));
	// Threads are in the thread list, not in the process list or among the children.
	int threads = 0;
	for (task_struct *x : list_entries<&task_struct::thread_link>(&p->signal->thread_list)) {
		EXPECT_TRUE(x == p || x == t);
		threads++;
	}
	EXPECT_EQ(threads, 2);
	for (task_struct *x : list_entries<&task_struct::tasks>(&init_task.tasks))
		EXPECT_NE(x, t);

	finish(t);
	EXPECT_EQ(p->signal->thread_total, 1);
	EXPECT_EQ(refcount_read(&p->sighand->count), 1u);
	finish(p);
}

TEST_F(Fork, RefusedFlagsTakeNothing)
{
	snapshot before = snapshot::take();
	const u64 refused[] = {
		CLONE_NEWNS | CLONE_FS,
		CLONE_NEWUSER | CLONE_FS,
		CLONE_THREAD | CLONE_VM,
		CLONE_THREAD | CLONE_SIGHAND,
		CLONE_SIGHAND,
		CLONE_PIDFD | CLONE_DETACHED,
	};
	for (u64 flags : refused)
		EXPECT_EQ(PTR_ERR(make(flags)), -EINVAL) << std::hex << flags;
	EXPECT_EQ(snapshot::take(), before);
}

// Every allocation that can fail, failed in turn, and the other failing
// steps: each gives back all that was taken before it.
TEST_F(Fork, EveryFailureGivesBackWhatItTook)
{
	finish(make());
	const u64 flag_sets[] = { KTHREAD_FLAGS, KTHREAD_FLAGS & ~CLONE_FS };

	for (u64 flags : flag_sets) {
		snapshot before = snapshot::take();
		int failures = 0;
		for (int n = 1;; n++) {
			test_alloc_fail_nth(n);
			task_struct *p = make(flags);
			test_alloc_reset();
			while (test_rcu_pending())
				test_rcu_grace_period();
			if (!IS_ERR(p)) {
				finish(p);
				break;
			}
			failures++;
			EXPECT_EQ(PTR_ERR(p), -ENOMEM) << "allocation " << n;
			EXPECT_EQ(snapshot::take(), before) << "allocation " << n;
		}
		// Record, handlers, signal state, pid (and the context when not shared).
		EXPECT_GE(failures, flags & CLONE_FS ? 4 : 5);
		EXPECT_EQ(snapshot::take(), before);
	}

	snapshot before = snapshot::take();
	env::pages_fail = true;
	EXPECT_EQ(PTR_ERR(make()), -ENOMEM);
	env::pages_fail = false;

	int cancelled = env::cancelled_forks;
	env::sched_fork_result = -EAGAIN;
	EXPECT_EQ(PTR_ERR(make()), -EAGAIN);
	env::sched_fork_result = 0;
	EXPECT_EQ(env::cancelled_forks, cancelled);	// nothing to undo after a failed step

	int saved = thread_limit;
	thread_limit = thread_count;
	EXPECT_EQ(PTR_ERR(make()), -EAGAIN);
	thread_limit = saved;

	init_fs.in_exec = true;
	EXPECT_EQ(PTR_ERR(make()), -EAGAIN);
	init_fs.in_exec = false;
	EXPECT_EQ(env::cancelled_forks, cancelled + 1);

	// Namespaces are refused late, after the context, handlers, signal state.
	EXPECT_EQ(PTR_ERR(make((KTHREAD_FLAGS & ~CLONE_FS) | CLONE_NEWPID)), -EINVAL);

	while (test_rcu_pending())
		test_rcu_grace_period();
	EXPECT_EQ(snapshot::take(), before);
}

// A record whose last reference goes while its task is not dead is freed, but
// its stack, which the task might still be running on, is kept.
TEST_F(Fork, StackOfALiveTaskIsKept)
{
	task_struct *p = make();
	ASSERT_FALSE(IS_ERR(p));
	long live = test_alloc_live();
	void *stack = p->stack;
	unsigned int warnings = warn_count;

	p->state = TS_RUNNING;
	finish(p, false);
	EXPECT_EQ(warn_count, warnings + 1);
	EXPECT_TRUE(env::page_in_use(stack));
	EXPECT_LT(test_alloc_live(), live);	// the record, its handlers and signal state went
	__free_pages(virt_to_page(stack), 1);
}

// Which visits answer "descend" and which one "stop"; the visits in order.
struct walk_plan {
	std::vector<task_struct *> descend;
	task_struct *stop;
	std::vector<task_struct *> visited;
};

int visit(task_struct *p, void *data)
{
	auto *plan = static_cast<walk_plan *>(data);

	plan->visited.push_back(p);
	if (p == plan->stop)
		return -1;
	for (task_struct *d : plan->descend)
		if (d == p)
			return 1;
	return 0;
}

std::vector<task_struct *> walk(task_struct *top, std::vector<task_struct *> descend, task_struct *stop = nullptr)
{
	walk_plan plan = { descend, stop, {} };

	walk_process_tree(top, visit, &plan);
	return plan.visited;
}

// The walk covers the children of every thread of a process, descends where
// the visitor asks, comes back up after the last child of a level, and stops
// at the visitor's request.
TEST_F(Fork, ProcessTreeWalk)
{
	task_struct *a = make(KTHREAD_FLAGS, "a");
	task_struct *b = make(KTHREAD_FLAGS, "b");
	as_current(a);
	task_struct *a1 = make(KTHREAD_FLAGS, "a1");
	task_struct *at = make(KTHREAD_FLAGS | CLONE_THREAD | CLONE_SIGHAND, "at");
	as_current(at);
	task_struct *at1 = make(KTHREAD_FLAGS, "at1");
	as_current(b);
	task_struct *b1 = make(KTHREAD_FLAGS, "b1");
	test_set_current(&init_thread_union.info);
	for (task_struct *p : { a, b, a1, at, at1, b1 })
		ASSERT_FALSE(IS_ERR(p));

	using order = std::vector<task_struct *>;
	// Other tests' processes are gone: only this tree hangs below the boot task.
	EXPECT_EQ(walk(&init_task, { a, b }), (order{ a, a1, at1, b, b1 }));
	EXPECT_EQ(walk(&init_task, { b }), (order{ a, b, b1 }));
	// Below a thread: the children of its whole process.
	EXPECT_EQ(walk(at, {}), (order{ a1, at1 }));
	// A negative answer ends the walk, also from below.
	EXPECT_EQ(walk(a, {}, a1), (order{ a1 }));
	EXPECT_EQ(walk(&init_task, { a }, a1), (order{ a, a1 }));

	for (task_struct *p : { b1, at1, at, a1, b, a })
		finish(p);
}

}
