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

// The generic side of signal frames, for the architecture's frame builder.
bool get_signal(signal_delivery *ksig)
{
	// Stand-in: no signal is queued yet, so none is delivered.
	(void)ksig;
	return false;
}

void signal_setup_done(int failed, signal_delivery *ksig, int stepping)
{
	// Stand-in: get_signal never hands out a signal, so no frame is built.
	(void)failed;
	(void)ksig;
	(void)stepping;
}

void restore_saved_sigmask()
{
	// Stand-in: no call saves a temporary mask yet.
}

void set_current_blocked(sigset *newset)
{
	// Stand-in: the set is stored; nothing is pending that it could unblock.
	sigdelsetmask(newset, SIG_KERNEL_ONLY_MASK);
	get_current()->blocked = *newset;
}

int do_sigaction(int sig, sigaction *act, sigaction *oact)
{
	// Stand-in: no actions can be installed yet.
	(void)sig;
	(void)act;
	(void)oact;
	return -ENOSYS;
}

int copy_siginfo_to_user(user_siginfo __user *to, const siginfo *from)
{
	// Stand-in: get_signal hands out no information to copy.
	(void)to;
	(void)from;
	return -EFAULT;
}

int restore_altstack(const sigaltstack_record __user *uss)
{
	// Stand-in: no alternate stack can be set up yet.
	(void)uss;
	return 0;
}

int __save_altstack(sigaltstack_record __user *uss, unsigned long sp)
{
	// Stand-in: no alternate stack can be set up yet.
	(void)uss;
	(void)sp;
	return -EFAULT;
}

bool on_sig_stack(unsigned long sp)
{
	// Stand-in: no alternate stack can be set up yet.
	(void)sp;
	return false;
}
