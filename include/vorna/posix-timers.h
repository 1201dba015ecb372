// POSIX timers and CPU-time timers.
#pragma once

#include <vorna/signal_types.h>

struct sigqueue;
struct task_struct;

// The tick's check of the current task's CPU-time timers, interrupts disabled.
void run_posix_cpu_timers();

// The signal side of POSIX and interval timers, called under the target's
// signal lock: drop a queued timer entry's timer reference; park a timer whose
// signal is ignored (or drop it); queue again the parked timers of a signal
// that is no longer ignored; re-arm the real interval timer when its SIGALRM
// is taken; and decide whether a dequeued timer signal is still valid
// (false: it is dropped), re-arming a periodic timer.
void posixtimer_sigqueue_putref(sigqueue *q);
void posixtimer_sig_ignore(task_struct *tsk, sigqueue *q);
void posixtimer_sig_unignore(task_struct *tsk, int sig);
void posixtimer_rearm_itimer(task_struct *tsk);
bool posixtimer_deliver_signal(siginfo *info, sigqueue *timer_sigq);
