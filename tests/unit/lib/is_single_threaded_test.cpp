// The single-user test of an address space on a small process list: thread
// counts, the users count, and the walk's rules for kernel threads, the
// caller's own process, exiting threads and threads on other address spaces.
// Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <arch/thread_info.h>
#include <vorna/is_single_threaded.h>
#include <vorna/mm.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>

task_struct init_task;

namespace {

thread_info current_ti;

struct process {
	signal_state sig;
	task_struct thread[3];
};

process procs[4];
mm_struct mm_a, mm_b;

// A process whose threads use the given address spaces (null: exiting).
process *spawn(int i, int threads, mm_struct *mm0, mm_struct *mm1 = nullptr, mm_struct *mm2 = nullptr)
{
	process *p = &procs[i];
	mm_struct *mms[3] = {mm0, mm1, mm2};

	*p = {};
	INIT_LIST_HEAD(&p->sig.thread_list);
	p->sig.live.counter = threads;
	for (int t = 0; t < threads; t++) {
		p->thread[t].signal = &p->sig;
		p->thread[t].leader_task = &p->thread[0];
		p->thread[t].mm = mms[t];
		list_add_tail(&p->thread[t].thread_link, &p->sig.thread_list);
	}
	list_add_tail(&p->thread[0].tasks, &init_task.tasks);
	return p;
}

void reset(int users)
{
	INIT_LIST_HEAD(&init_task.tasks);
	mm_a.mm_users.counter = users;
	mm_b.mm_users.counter = 1;
}

void run_as(task_struct *t)
{
	current_ti.task = t;
}

}

thread_info *current_thread_info()
{
	return &current_ti;
}

TEST(IsSingleThreaded, AloneOrCrowdedThreadGroup)
{
	reset(1);
	process *me = spawn(0, 1, &mm_a);
	run_as(&me->thread[0]);
	EXPECT_TRUE(current_is_single_threaded());

	reset(1);
	me = spawn(0, 2, &mm_a, &mm_a);
	run_as(&me->thread[1]);
	EXPECT_FALSE(current_is_single_threaded());

	// No address space at all: nothing to share.
	reset(1);
	me = spawn(0, 1, nullptr);
	run_as(&me->thread[0]);
	EXPECT_TRUE(current_is_single_threaded());
}

TEST(IsSingleThreaded, AnotherProcessOnTheSameAddressSpace)
{
	reset(2);
	spawn(1, 1, &mm_b);
	process *me = spawn(0, 1, &mm_a);
	spawn(2, 1, &mm_a);
	run_as(&me->thread[0]);
	EXPECT_FALSE(current_is_single_threaded());
}

TEST(IsSingleThreaded, OtherUsersThatDoNotCount)
{
	// The extra user is a kernel thread borrowing the address space, and
	// the caller's own process is not held against it.
	reset(2);
	process *me = spawn(0, 1, &mm_a);
	process *k = spawn(1, 1, &mm_a);
	k->thread[0].flags = TASK_KTHREAD;
	run_as(&me->thread[0]);
	EXPECT_TRUE(current_is_single_threaded());

	// A process whose first thread is on another address space is done
	// with at that thread.
	reset(2);
	me = spawn(0, 1, &mm_a);
	spawn(1, 2, &mm_b, &mm_a);
	run_as(&me->thread[0]);
	EXPECT_TRUE(current_is_single_threaded());
}

TEST(IsSingleThreaded, ExitingThreadsAreSkipped)
{
	reset(2);
	process *me = spawn(0, 1, &mm_a);
	spawn(1, 3, nullptr, nullptr, &mm_a);
	run_as(&me->thread[0]);
	EXPECT_FALSE(current_is_single_threaded());
}
