#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/errno.h>
#include <vorna/restart_record.h>

#include "internals.h"

void ignore_signals(task_struct *t)
{
	// Stand-in: no delivery yet; the actions say "ignore", which is what exit
	// asks of a parent (kthreadd's children are reaped at once).
	for (auto &ka : t->sighand->action)
		ka.sa_handler = SIG_IGN;
}

bool do_notify_parent(task_struct *tsk, int sig)
{
	// Stand-in: no signal is queued yet; the parent's waiters are woken, and
	// the child is reaped at once when the parent ignores SIGCHLD or the
	// signal is 0.
	task_struct *parent = tsk->parent;
	signal_handlers *psig = parent->sighand;
	bool autoreap = sig == 0;

	spin_lock(&psig->handler_lock);
	const sigaction &ka = psig->action[SIGCHLD - 1];
	if (ka.sa_handler == SIG_IGN || (ka.sa_flags & SA_NOCLDWAIT))
		autoreap = true;
	__wake_up_parent(tsk, parent);
	spin_unlock(&psig->handler_lock);
	return autoreap;
}

void do_notify_pidfd(task_struct *task)
{
	// Stand-in: no pid files yet, so nobody polls one.
	(void)task;
}

void exit_signals(task_struct *tsk)
{
	// Stand-in: no signal is ever queued yet, so there is nothing to drop or
	// hand on; the task is only marked exiting.
	spin_lock_irq(&tsk->sighand->handler_lock);
	tsk->flags |= TASK_EXITING;
	spin_unlock_irq(&tsk->sighand->handler_lock);
}

int zap_other_threads(task_struct *p)
{
	// Stand-in: no SIGKILL can be queued yet; the other threads are not
	// stopped (no user threads exist yet). Returns how many there are.
	int count = 0;
	for (task_struct *t : list_entries<&task_struct::thread_link>(&p->signal->thread_list))
		if (t != p)
			count++;
	return count;
}

int group_send_sig_info(int sig, siginfo *info, task_struct *p, int type)
{
	// Stand-in: no signal can be queued yet.
	(void)sig;
	(void)info;
	(void)p;
	(void)type;
	return 0;
}

int __kill_pgrp_info(int sig, siginfo *info, pid *pgrp)
{
	// Stand-in: no signal can be queued yet, and no group is ever stopped.
	(void)sig;
	(void)info;
	(void)pgrp;
	return -ESRCH;
}

void flush_sigqueue(sigpending *queue)
{
	// Stand-in: nothing is ever queued yet; the set is cleared.
	sigemptyset(&queue->signal);
}

void set_notify_signal(task_struct *t)
{
	__atomic_fetch_or(&task_thread_info(t)->flags, WORK_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST);
}

void signals_init()
{
	// Stand-in: no signal queues yet.
}

void force_sig(int sig)
{
	// Stand-in: no signal delivery yet; no user task exists that could receive it.
	(void)sig;
}

void force_sig_fault(int sig, int code, void __user *addr)
{
	// Stand-in: no signal delivery yet; no user task exists that could receive it.
	(void)sig;
	(void)code;
	(void)addr;
}

bool signal_pending(task_struct *p)
{
	// Stand-in: no signal delivery yet, so nothing can be pending.
	(void)p;
	return false;
}

bool fatal_signal_pending(task_struct *p)
{
	// Stand-in: no signal delivery yet, so nothing can be pending.
	(void)p;
	return false;
}

bool unhandled_signal(task_struct *tsk, int sig)
{
	// Stand-in: no task can install a handler yet, so every signal is unhandled.
	(void)tsk;
	(void)sig;
	return true;
}

long do_no_restart_syscall(restart_record *restart)
{
	(void)restart;
	return -EINTR;
}

void recalc_sigpending()
{
	// Stand-in: no signal queues yet; nothing sets the pending flag, so there is
	// nothing to recompute.
}

void flush_signal_handlers(task_struct *t, bool force_default)
{
	// Stand-in: the whole rule, until the signal code's own comes: actions
	// go back to the default, an ignored signal stays ignored unless forced.
	for (auto &ka : t->sighand->action) {
		if (force_default || ka.sa_handler != SIG_IGN)
			ka.sa_handler = SIG_DFL;
		ka.sa_flags = 0;
		sigemptyset(&ka.sa_mask);
	}
}
