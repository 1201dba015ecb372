// Task exit.
#include <arch/irqflags.h>
#include <vorna/cgroup.h>
#include <vorna/completion.h>
#include <vorna/cred.h>
#include <vorna/fs_struct.h>
#include <vorna/kthread.h>
#include <vorna/mm.h>
#include <vorna/nsproxy.h>
#include <vorna/panic.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/signal_records.h>

#include "internals.h"

void make_task_dead(int signr)
{
	// Stand-in: no task exit yet; the oopsed task cannot be ended, so the system stops.
	(void)signr;
	panic("Attempted to kill the idle task!");
}

// The creator waiting for this task to let go of its address space goes on.
static void complete_vfork_done(task_struct *tsk)
{
	task_lock(tsk);
	completion *vfork = tsk->vfork_completion;
	if (vfork) {
		tsk->vfork_completion = nullptr;
		complete(vfork);
	}
	task_unlock(tsk);
}

void release_task(task_struct *p)
{
	// Stand-in: no user counts, pid files, tracers, CPU timers, terminals or
	// group leaders to wake yet: the task leaves the tables and drops the hold.
	pid *pids[PIDKIND_MAX] = {};

	cgroup_release(p);
	write_lock_irq(&task_list_lock);
	signal_handlers *sighand = p->sighand;
	spin_lock(&sighand->handler_lock);
	p->signal->thread_total--;
	thread_count--;
	detach_pid(pids, p, PIDKIND_PID);
	if (thread_group_leader(p)) {
		detach_pid(pids, p, PIDKIND_TGID);
		detach_pid(pids, p, PIDKIND_PGID);
		detach_pid(pids, p, PIDKIND_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling_link);
		(*this_cpu_ptr(&fork_counts))--;
	}
	// The thread's times move into the process's totals as it leaves the
	// list, so that a reader sees them in exactly one of the two.
	signal_state *sig = p->signal;
	spin_lock(&sig->stats_lock);
	write_seqcount_begin(&sig->stats_seq);
	sig->utime += p->utime;
	sig->stime += p->stime;
	sig->sum_sched_runtime += p->se.sum_exec_runtime;
	list_del_rcu(&p->thread_link);
	write_seqcount_end(&sig->stats_seq);
	spin_unlock(&sig->stats_lock);
	p->sighand = nullptr;
	spin_unlock(&sighand->handler_lock);
	write_unlock_irq(&task_list_lock);

	__cleanup_sighand(sighand);
	free_pids(pids);
	put_task_struct_rcu_user(p);
}

void do_exit(long code)
{
	// Stand-in: kernel threads only: no signals, tracers, core dumps, timers or
	// files yet, and nobody waits for a kernel thread, so it reaps itself.
	task_struct *tsk = get_current();

	WARN_ON(irqs_disabled());
	if ((tsk->flags & TASK_KTHREAD) && tsk->worker_data)
		kthread_do_exit(static_cast<kthread *>(tsk->worker_data), code);
	tsk->flags |= TASK_EXITING;
	bool group_dead = atomic_dec_and_test(&tsk->signal->live);
	if (group_dead && tsk->tgid == 1)
		panic("Attempted to kill init! exitcode=0x%08x\n", static_cast<unsigned int>(code));
	tsk->exit_value = static_cast<int>(code);

	complete_vfork_done(tsk);
	if (mm_struct *mm = tsk->mm) {
		task_lock(tsk);
		tsk->mm = nullptr;
		task_unlock(tsk);
		mmput(mm);
	}
	exit_fs(tsk);
	exit_nsproxy_namespaces(tsk);
	exit_thread(tsk);
	cgroup_exit(tsk);

	// Children go to the namespace's reaper; the task itself is released now.
	write_lock_irq(&task_list_lock);
	task_struct *reaper = init_pid_ns.ns_reaper;
	for (task_struct *child : list_entries<&task_struct::sibling_link>(&tsk->children)) {
		child->birth_parent = reaper;
		child->parent = reaper;
	}
	list_splice_tail_init(&tsk->children, &reaper->children);
	tsk->exit_stage = EXITSTATE_DEAD;
	write_unlock_irq(&task_list_lock);
	release_task(tsk);

	exit_task_stack_account(tsk);
	do_task_dead();
}

void do_group_exit(int exit_code)
{
	// Stand-in: no group exit yet; the calling thread ends with the status
	// (the other threads of a process are not taken down with it).
	do_exit(exit_code);
}

void __wake_up_parent(task_struct *p, task_struct *parent)
{
	// Stand-in: no wait calls yet; every sleeper on the parent's queue is woken.
	(void)p;
	wake_up_interruptible_all(&parent->signal->wait_chldexit);
}
