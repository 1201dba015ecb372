#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/errno.h>
#include <vorna/restart_record.h>

#include "internals.h"

void ignore_signals(task_struct *t)
{
	// Stand-in: no signal handlers or delivery yet, so no signal can reach
	// the task anyway.
	(void)t;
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
