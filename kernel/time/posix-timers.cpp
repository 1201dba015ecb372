// POSIX timers and the real interval timer.
#include <vorna/panic.h>
#include <vorna/posix-timers.h>

void posixtimer_sigqueue_putref(sigqueue *q)
{
	// Stand-in: no POSIX timers yet, so no queue entry is preallocated in one.
	(void)q;
	WARN_ON_ONCE(1);
}

void posixtimer_sig_ignore(task_struct *tsk, sigqueue *q)
{
	// Stand-in: no POSIX timers yet, so no timer entry can be queued.
	(void)tsk;
	(void)q;
	WARN_ON_ONCE(1);
}

void posixtimer_sig_unignore(task_struct *tsk, int sig)
{
	// Stand-in: no POSIX timers yet, so none is parked as ignored.
	(void)tsk;
	(void)sig;
}

void posixtimer_rearm_itimer(task_struct *tsk)
{
	// Stand-in: no interval timers yet; a SIGALRM only comes from a sender.
	(void)tsk;
}

bool posixtimer_deliver_signal(siginfo *info, sigqueue *timer_sigq)
{
	// Stand-in: no POSIX timers yet, so no timer entry is ever dequeued.
	(void)info;
	(void)timer_sigq;
	WARN_ON_ONCE(1);
	return false;
}
