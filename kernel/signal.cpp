// Signals: pending queues and generation, delivery and default actions,
// parent notification, the sending paths and the signal system calls.
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <vorna/capability.h>
#include <vorna/coredump.h>
#include <vorna/cred.h>
#include <vorna/cputime.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/panic.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/posix-timers.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/restart_record.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>
#include <vorna/task_work.h>
#include <vorna/time64.h>
#include <vorna/uaccess.h>
#include <vorna/wait.h>
#include <vorna/wait_bit.h>

#include "internals.h"

// A process-wide signal that forks in progress record as well, like a group send.
constexpr int PIDKIND_COUNT = PIDKIND_MAX;

static kmem_cache *sigqueue_cachep;

// "print-fatal-signals": log fatal core-class signals and dropped queued signals.
int fatal_signal_printing;

static task_struct *current_task() { return get_current(); }

static unsigned long *work_flags(task_struct *t) { return &task_thread_info(t)->flags; }

static void set_sigpending_flag(task_struct *t)
{
	__atomic_fetch_or(work_flags(t), WORK_SIGPENDING, __ATOMIC_SEQ_CST);
}

static void clear_sigpending_flag(task_struct *t)
{
	__atomic_fetch_and(work_flags(t), ~WORK_SIGPENDING, __ATOMIC_SEQ_CST);
}

static bool task_sigpending(task_struct *t)
{
	return __atomic_load_n(work_flags(t), __ATOMIC_RELAXED) & WORK_SIGPENDING;
}

static bool is_global_init(task_struct *t) { return t->tgid == 1; }

static bool task_is_traced(task_struct *t) { return t->ptrace_flags != 0; }

// The threads of t's process after t, wrapping from the last one to the leader.
static task_struct *next_thread(task_struct *t)
{
	list_head *n = t->thread_link.next;

	if (n == &t->signal->thread_list)
		n = n->next;
	return container_of(n, &task_struct::thread_link);
}

static bool thread_group_empty(task_struct *t)
{
	return list_is_singular(&t->signal->thread_list);
}

#define for_each_thread_of(sig, t) for (task_struct *t : list_entries<&task_struct::thread_link>(&(sig)->thread_list))

static bool has_pending_signals(const sigset *signal, const sigset *blocked)
{
	u32 ready = 0;

	for (int i = 0; i < NSIG_WORDS; i++)
		ready |= signal->sig[i] & ~blocked->sig[i];
	return ready != 0;
}

static u32 sig_handler(task_struct *t, int sig)
{
	return t->sighand->action[sig - 1].sa_handler;
}

static bool sig_handler_ignored(u32 handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

// The signal ends the process when it arrives with its default action.
static bool sig_fatal(task_struct *t, int sig)
{
	return !sig_kernel_ignore(sig) && !sig_kernel_stop(sig) && sig_handler(t, sig) == SIG_DFL;
}

// ---- Pending state ----

bool signal_pending(task_struct *p)
{
	unsigned long flags = __atomic_load_n(work_flags(p), __ATOMIC_RELAXED);

	if (flags & WORK_SIGPENDING)
		return true;
	return (flags & WORK_NOTIFY_SIGNAL) && !(p->flags & TASK_NOTIFY_SIGNAL_MASKED);
}

bool fatal_signal_pending(task_struct *p)
{
	return task_sigpending(p) && sigismember(&p->pending.signal, SIGKILL);
}

bool recalc_sigpending_tsk(task_struct *t)
{
	if ((t->job_control & (JOB_PENDING_MASK | JOB_TRAP_FREEZE)) ||
	    has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->group_pending.signal, &t->blocked)) {
		set_sigpending_flag(t);
		return true;
	}
	return false;
}

void recalc_sigpending()
{
	task_struct *cur = current_task();

	if (!recalc_sigpending_tsk(cur))
		clear_sigpending_flag(cur);
}

void calculate_sigpending()
{
	task_struct *cur = current_task();

	// Signals sent while the fork ran may have been aimed at the creator only.
	spin_lock_irq(&cur->sighand->handler_lock);
	set_sigpending_flag(cur);
	recalc_sigpending();
	spin_unlock_irq(&cur->sighand->handler_lock);
}

void signal_wake_up_state(task_struct *t, unsigned int state)
{
	set_sigpending_flag(t);
	if (!wake_up_state(t, state | TS_INTERRUPTIBLE))
		kick_process(t);
}

static void signal_wake_up(task_struct *t, bool fatal)
{
	unsigned int state = 0;

	if (fatal && !(t->job_control & JOB_TRACE_FROZEN)) {
		t->job_control &= ~(JOB_STOPPED | JOB_TRACED);
		state = TS_WAKEKILL | TS_TRACED;
	}
	signal_wake_up_state(t, state);
}

// ---- Queue entries ----

static void __sigqueue_free(sigqueue *q)
{
	if (q->flags & QUEUED_PREALLOC) {
		posixtimer_sigqueue_putref(q);
		return;
	}
	if (q->ucounts)
		dec_rlimit_put_ucounts(q->ucounts, UCOUNT_RLIMIT_SIGPENDING);
	kmem_cache_free(sigqueue_cachep, q);
}

// Charges t's user one pending signal; false when the charge is refused.
static bool sig_get_ucounts(task_struct *t, int sig, bool override_rlimit, ::ucounts **charged)
{
	::ucounts *uc = t->objective_cred->ucounts;
	long count = inc_rlimit_get_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING, override_rlimit);

	if (!count)
		return false;
	if (override_rlimit || static_cast<unsigned long>(count) <= task_rlimit(t, RLIMIT_SIGPENDING)) {
		*charged = uc;
		return true;
	}
	dec_rlimit_put_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING);
	static DEFINE_RATELIMIT_STATE(print_dropped_signal, 5 * HZ, 10);
	if (fatal_signal_printing && __ratelimit(&print_dropped_signal))
		pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current_task()->comm,
			task_pid_nr(current_task()), sig);
	return false;
}

static sigqueue *sigqueue_alloc(int sig, task_struct *t, gfp_t gfp, bool override_rlimit)
{
	::ucounts *uc = nullptr;

	if (!sig_get_ucounts(t, sig, override_rlimit, &uc))
		return nullptr;
	auto *q = static_cast<sigqueue *>(kmem_cache_alloc(sigqueue_cachep, gfp));
	if (!q) {
		dec_rlimit_put_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = 0;
	q->ucounts = uc;
	return q;
}

static bool is_timer_entry(const sigqueue *q)
{
	return (q->flags & QUEUED_PREALLOC) && q->info.si_code == SI_TIMER;
}

void flush_sigqueue(sigpending *queue)
{
	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		sigqueue *q = container_of(queue->list.next, &sigqueue::list);

		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

// Removes the signals of mask from the record; timer entries follow the timer-ignore rule.
static void flush_sigqueue_mask(task_struct *p, const sigset *mask, sigpending *s)
{
	sigset m;

	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return;
	sigandnsets(&s->signal, &s->signal, mask);
	list_head *pos = s->list.next;
	while (pos != &s->list) {
		sigqueue *q = container_of(pos, &sigqueue::list);

		pos = pos->next;
		if (!sigismember(mask, q->info.si_signo))
			continue;
		list_del_init(&q->list);
		if (is_timer_entry(q))
			posixtimer_sig_ignore(p, q);
		else
			__sigqueue_free(q);
	}
}

void flush_signals(task_struct *t)
{
	unsigned long flags;

	spin_lock_irqsave(&t->sighand->handler_lock, flags);
	clear_sigpending_flag(t);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->group_pending);
	spin_unlock_irqrestore(&t->sighand->handler_lock, flags);
}

void ignore_signals(task_struct *t)
{
	for (sigaction &ka : t->sighand->action)
		ka.sa_handler = SIG_IGN;
	flush_signals(t);
}

void flush_signal_handlers(task_struct *t, bool force_default)
{
	for (sigaction &ka : t->sighand->action) {
		if (force_default || ka.sa_handler != SIG_IGN)
			ka.sa_handler = SIG_DFL;
		ka.sa_flags = 0;
		sigemptyset(&ka.sa_mask);
	}
}

signal_handlers *__lock_task_sighand(task_struct *t, unsigned long *flags) __no_lock_analysis
{
	rcu_read_lock();
	for (;;) {
		signal_handlers *sighand = __atomic_load_n(&t->sighand, __ATOMIC_ACQUIRE);

		if (!sighand)
			break;
		// The table's memory stays a table across frees (type-safe cache):
		// taking its lock is safe, and the recheck finds whether it is still t's.
		spin_lock_irqsave(&sighand->handler_lock, *flags);
		if (sighand == READ_ONCE(t->sighand)) {
			rcu_read_unlock();
			return sighand;
		}
		spin_unlock_irqrestore(&sighand->handler_lock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

static void unlock_task_sighand(task_struct *t, unsigned long *flags) __no_lock_analysis
{
	spin_unlock_irqrestore(&t->sighand->handler_lock, *flags);
}

// ---- Generation ----

static bool sig_task_ignored(task_struct *t, int sig, bool force)
{
	u32 handler = sig_handler(t, sig);

	if (is_global_init(t) && sig_kernel_only(sig))
		return true;
	if ((t->signal->flags & SIGSTATE_UNKILLABLE) && handler == SIG_DFL && !(force && sig_kernel_only(sig)))
		return true;
	if ((t->flags & TASK_KTHREAD) && handler == KTHREAD_SIG_KERNEL && !force)
		return true;
	return sig_handler_ignored(handler, sig);
}

static bool sig_ignored(task_struct *t, int sig, bool force)
{
	// A blocked signal is kept: the handler may change before it is unblocked.
	if (sigismember(&t->blocked, sig) || sigismember(&t->saved_blocked, sig))
		return false;
	// A tracer wants to see everything but SIGKILL.
	if (task_is_traced(t) && sig != SIGKILL)
		return false;
	return sig_task_ignored(t, sig, force);
}

void task_clear_jobctl_trapping(task_struct *t)
{
	if (t->job_control & JOB_TRAPPING) {
		t->job_control &= ~JOB_TRAPPING;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(reinterpret_cast<unsigned long *>(&t->job_control), JOB_TRAPPING_BIT);
	}
}

void task_clear_jobctl_pending(task_struct *t, unsigned int mask)
{
	WARN_ON_ONCE(mask & ~JOB_PENDING_MASK);
	if (mask & JOB_STOP_PENDING)
		mask |= JOB_STOP_CONSUME | JOB_STOP_DEQUEUED;
	t->job_control &= ~mask;
	if (!(t->job_control & JOB_PENDING_MASK))
		task_clear_jobctl_trapping(t);
}

bool task_set_jobctl_pending(task_struct *t, unsigned int mask)
{
	WARN_ON_ONCE(mask & ~(JOB_STOP_SIGMASK | JOB_PENDING_MASK | JOB_STOP_CONSUME | JOB_STOP_DEQUEUED |
			      JOB_TRAPPING));
	WARN_ON_ONCE((mask & JOB_TRAPPING) && !(mask & JOB_PENDING_MASK));
	if (fatal_signal_pending(t) || (t->flags & TASK_EXITING))
		return false;
	if (mask & JOB_STOP_SIGMASK)
		t->job_control &= ~JOB_STOP_SIGMASK;
	t->job_control |= mask;
	return true;
}

void task_join_group_stop(task_struct *task)
{
	task_struct *cur = current_task();
	unsigned int mask = cur->job_control & JOB_STOP_SIGMASK;
	signal_state *sig = cur->signal;

	if (sig->stop_count) {
		sig->stop_count++;
		mask |= JOB_STOP_CONSUME;
	} else if (!(sig->flags & SIGSTATE_STOPPED)) {
		return;
	}
	task_set_jobctl_pending(task, mask | JOB_STOP_PENDING);
}

// Stop and continue signals cancel each other as they are generated. Returns
// whether the signal must be recorded.
static bool prepare_signal(int sig, task_struct *p, bool force)
{
	signal_state *signal = p->signal;
	sigset flush;

	if (signal->flags & SIGSTATE_GROUP_EXIT)
		return signal->dump_state && sig == SIGKILL;
	if (sig_kernel_stop(sig)) {
		siginitset(&flush, sigmask(SIGCONT));
		flush_sigqueue_mask(p, &flush, &signal->group_pending);
		for_each_thread_of(signal, t)
			flush_sigqueue_mask(p, &flush, &t->pending);
	} else if (sig == SIGCONT) {
		siginitset(&flush, SIG_KERNEL_STOP_MASK);
		flush_sigqueue_mask(p, &flush, &signal->group_pending);
		for_each_thread_of(signal, t) {
			flush_sigqueue_mask(p, &flush, &t->pending);
			task_clear_jobctl_pending(t, JOB_STOP_PENDING);
			t->job_control &= ~JOB_STOPPED;
			wake_up_state(t, TS_STOPPED);
		}
		unsigned int why = 0;
		if (signal->flags & SIGSTATE_STOPPED)
			why = SIGSTATE_CLD_CONTINUED;
		else if (signal->stop_count)
			why = SIGSTATE_CLD_STOPPED;
		if (why) {
			// The first thread back from the stop tells the parent.
			WARN_ON_ONCE(signal->flags & SIGSTATE_GROUP_EXIT);
			signal->flags = (signal->flags & ~SIGSTATE_STOP_MASK) | why | SIGSTATE_CONTINUED;
			signal->stop_count = 0;
			signal->group_exit_value = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

// Whether p could take sig now.
static bool wants_signal(int sig, task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & TASK_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (p->job_control & (JOB_STOPPED | JOB_TRACED))
		return false;
	return task_curr(p) || !task_sigpending(p);
}

static void complete_signal(int sig, task_struct *p, int type)
{
	signal_state *signal = p->signal;
	task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDKIND_PID || thread_group_empty(p)) {
		// p takes it the next time it looks.
		return;
	} else {
		t = signal->next_target_thread;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->next_target_thread)
				return;
		}
		signal->next_target_thread = t;
	}

	// A certainly fatal signal takes the whole process down at once. Core
	// signals go the long way: the thread that dequeues them dumps first.
	if (sig_fatal(p, sig) && (signal->dump_state || !(signal->flags & SIGSTATE_GROUP_EXIT)) &&
	    !sigismember(&t->saved_blocked, sig) && (sig == SIGKILL || !task_is_traced(t)) &&
	    !sig_kernel_coredump(sig)) {
		signal->flags = SIGSTATE_GROUP_EXIT;
		signal->group_exit_value = sig;
		signal->stop_count = 0;
		for_each_thread_of(signal, th) {
			task_clear_jobctl_pending(th, JOB_PENDING_MASK);
			sigaddset(&th->pending.signal, SIGKILL);
			signal_wake_up(th, true);
		}
		return;
	}
	signal_wake_up(t, sig == SIGKILL);
}

static int current_uid_in(task_struct *) { return current_cred()->uid; }

int __send_signal_locked(int sig, siginfo *info, task_struct *t, int type, bool force)
{
	task_struct *cur = current_task();

	if ((t->flags & TASK_EXITING) && type == PIDKIND_PID)
		return 0;
	if (!prepare_signal(sig, t, force))
		return 0;
	sigpending *pending = type != PIDKIND_PID ? &t->signal->group_pending : &t->pending;
	// An ordinary signal is queued at most once.
	if (sig < SIGRTMIN && sigismember(&pending->signal, sig))
		return 0;

	if (sig != SIGKILL && !(t->flags & TASK_KTHREAD)) {
		bool override_rlimit = sig < SIGRTMIN ? (is_si_special(info) || info->si_code >= 0) : false;
		sigqueue *q = sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit);

		if (q) {
			list_add_tail(&q->list, &pending->list);
			memset(&q->info, 0, sizeof(q->info));
			if (info == SENDER_NOINFO) {
				q->info.si_signo = sig;
				q->info.si_code = SI_USER;
				q->info.fields.kill.pid = __task_pid_nr_ns(cur, PIDKIND_TGID, task_active_pid_ns(t));
				q->info.fields.kill.uid = current_uid_in(t);
			} else if (info == SENDER_KERNEL) {
				q->info.si_signo = sig;
				q->info.si_code = SI_KERNEL;
			} else {
				q->info = *info;
			}
		} else if (sig >= SIGRTMIN && !is_si_special(info) && info->si_code != SI_USER) {
			// A queued real-time signal must not lose its record.
			return -EAGAIN;
		}
	}

	signal_handlers *sighand = t->sighand;
	if (!list_empty_careful(&sighand->signalfd_wqh.entries))
		wake_up_interruptible(&sighand->signalfd_wqh);
	sigaddset(&pending->signal, sig);

	// Forks in progress record group signals for their children.
	if (type == PIDKIND_PGID || type == PIDKIND_SID || type == PIDKIND_COUNT) {
		for (fork_watcher *w : list_entries<&fork_watcher::link>(&t->signal->fork_watchers)) {
			if (sig == SIGCONT)
				sigdelsetmask(&w->signal, SIG_KERNEL_STOP_MASK);
			else if (sig_kernel_stop(sig))
				sigdelset(&w->signal, SIGCONT);
			sigaddset(&w->signal, sig);
		}
	}
	complete_signal(sig, t, type);
	return 0;
}

// Whether the sender is visible in t's pid namespace.
static bool sender_visible_in(task_struct *t)
{
	return __task_pid_nr_ns(current_task(), PIDKIND_PID, task_active_pid_ns(t)) != 0;
}

static bool has_si_pid_and_uid(const siginfo *info)
{
	switch (siginfo_layout(info->si_signo, info->si_code)) {
	case SIL_KILL:
	case SIL_CHLD:
	case SIL_RT:
		return true;
	default:
		return false;
	}
}

int send_signal_locked(int sig, siginfo *info, task_struct *t, int type)
{
	bool force = false;
	siginfo copy;

	if (info == SENDER_NOINFO) {
		force = !sender_visible_in(t);
	} else if (info == SENDER_KERNEL) {
		force = true;
	} else if (has_si_pid_and_uid(info)) {
		// One user namespace only, so the uid needs no mapping yet.
		copy = *info;
		info = &copy;
		force = info->si_code == SI_KERNEL;
		if (!sender_visible_in(t)) {
			info->fields.kill.pid = 0;
			force = true;
		}
	}
	return __send_signal_locked(sig, info, t, type, force);
}

// ---- Sending paths ----

static bool kill_ok_by_cred(task_struct *t)
{
	const cred *c = current_cred();
	const cred *tc = t->objective_cred;

	// No saved ids yet: the real id stands for both.
	if (c->euid == tc->uid || c->uid == tc->uid)
		return true;
	return capable(CAP_KILL);
}

static bool si_fromuser(const siginfo *info)
{
	return info == SENDER_NOINFO || (!is_si_special(info) && info->si_code <= 0);
}

int check_kill_permission(int sig, siginfo *info, task_struct *t)
{
	if (static_cast<unsigned int>(sig) > NSIGNALS)
		return -EINVAL;
	if (!si_fromuser(info))
		return 0;
	if (t->tgid == current_task()->tgid)
		return 0;
	if (kill_ok_by_cred(t))
		return 0;
	if (sig == SIGCONT) {
		pid *sid = t->signal->pids[PIDKIND_SID];
		if (!sid || sid == current_task()->signal->pids[PIDKIND_SID])
			return 0;
	}
	return -EPERM;
}

int do_send_sig_info(int sig, siginfo *info, task_struct *p, int type)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (__lock_task_sighand(p, &flags)) {
		ret = send_signal_locked(sig, info, p, type);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

int group_send_sig_info(int sig, siginfo *info, task_struct *p, int type)
{
	int ret = check_kill_permission(sig, info, p);

	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

int send_sig_info(int sig, siginfo *info, task_struct *p)
{
	if (static_cast<unsigned int>(sig) > NSIGNALS)
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDKIND_PID);
}

int send_sig(int sig, task_struct *p, int priv)
{
	return send_sig_info(sig, priv ? SENDER_KERNEL : SENDER_NOINFO, p);
}

int force_sig_info_to_task(siginfo *info, task_struct *t, int handler_mode)
{
	int sig = info->si_signo;
	unsigned long flags;

	spin_lock_irqsave(&t->sighand->handler_lock, flags);
	sigaction *action = &t->sighand->action[sig - 1];
	bool blocked = sigismember(&t->blocked, sig);
	if (blocked || action->sa_handler == SIG_IGN || handler_mode != FORCE_KEEP_HANDLER) {
		action->sa_handler = SIG_DFL;
		if (handler_mode == FORCE_EXIT)
			action->sa_flags |= ACTION_IMMUTABLE;
		if (blocked)
			sigdelset(&t->blocked, sig);
	}
	// A forced fatal signal kills even a namespace init (unless traced).
	if (action->sa_handler == SIG_DFL && (!task_is_traced(t) || handler_mode == FORCE_EXIT))
		t->signal->flags &= ~SIGSTATE_UNKILLABLE;
	int ret = send_signal_locked(sig, info, t, PIDKIND_PID);
	// Already pending while blocked: nothing woke it.
	if (!task_sigpending(t))
		signal_wake_up_state(t, 0);
	spin_unlock_irqrestore(&t->sighand->handler_lock, flags);
	return ret;
}

static void force_sig_mode(int sig, int mode)
{
	siginfo info = {};

	info.si_signo = sig;
	info.si_code = SI_KERNEL;
	force_sig_info_to_task(&info, current_task(), mode);
}

void force_sig(int sig)
{
	force_sig_mode(sig, FORCE_KEEP_HANDLER);
}

void force_fatal_sig(int sig)
{
	force_sig_mode(sig, FORCE_DEFAULT_HANDLER);
}

void force_sig_fault(int sig, int code, void __user *addr)
{
	siginfo info = {};

	info.si_signo = sig;
	info.si_code = code;
	info.fields.fault.addr = static_cast<u32>(reinterpret_cast<uintptr_t>(addr));
	force_sig_info_to_task(&info, current_task(), FORCE_KEEP_HANDLER);
}

int send_sig_mceerr(int code, void __user *addr, short lsb, task_struct *t)
{
	siginfo info = {};

	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	info.si_signo = SIGBUS;
	info.si_code = code;
	info.fields.fault.addr = static_cast<u32>(reinterpret_cast<uintptr_t>(addr));
	info.fields.fault.addr_lsb = lsb;
	return send_sig_info(SIGBUS, &info, t);
}

int zap_other_threads(task_struct *p)
{
	int count = 0;

	p->signal->stop_count = 0;
	task_clear_jobctl_pending(p, JOB_PENDING_MASK);
	for_each_thread_of(p->signal, t) {
		if (t == p)
			continue;
		task_clear_jobctl_pending(t, JOB_PENDING_MASK);
		count++;
		if (t->exit_stage)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

int kill_pid_info_type(int sig, siginfo *info, pid *pid, int type)
{
	for (;;) {
		rcu_read_lock();
		task_struct *p = pid_task(pid, PIDKIND_PID);
		if (!p) {
			rcu_read_unlock();
			return -ESRCH;
		}
		int ret = check_kill_permission(sig, info, p);
		if (!ret && sig)
			ret = do_send_sig_info(sig, info, p, type);
		rcu_read_unlock();
		// Released, or an exec moved the process id between lookup and lock.
		if (ret != -ESRCH || !sig)
			return ret;
	}
}

int kill_pid_info(int sig, siginfo *info, pid *pid)
{
	return kill_pid_info_type(sig, info, pid, PIDKIND_TGID);
}

int kill_pid(pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, priv ? SENDER_KERNEL : SENDER_NOINFO, pid);
}

static task_struct *task_of_pid_link(hlist_node *n, int type)
{
	return container_of(reinterpret_cast<hlist_node(*)[PIDKIND_MAX]>(n - type), &task_struct::pid_list_links);
}

int __kill_pgrp_info(int sig, siginfo *info, pid *pgrp)
{
	bool success = false;
	int retval = -ESRCH;

	if (!pgrp)
		return -ESRCH;
	for (hlist_node *n = pgrp->tasks[PIDKIND_PGID].first; n; n = n->next) {
		task_struct *p = task_of_pid_link(n, PIDKIND_PGID);
		int err = check_kill_permission(sig, info, p);

		if (!err && sig)
			err = do_send_sig_info(sig, info, p, PIDKIND_PGID);
		success |= !err;
		retval = err;
	}
	return success ? 0 : retval;
}

int kill_pgrp(pid *pid, int sig, int priv)
{
	read_lock(&task_list_lock);
	int ret = __kill_pgrp_info(sig, priv ? SENDER_KERNEL : SENDER_NOINFO, pid);
	read_unlock(&task_list_lock);
	return ret;
}

static int do_send_specific(int tgid, int tid, int sig, siginfo *info)
{
	int error = -ESRCH;

	rcu_read_lock();
	task_struct *p = find_task_by_vpid(tid);
	if (p && (tgid <= 0 || __task_pid_nr_ns(p, PIDKIND_TGID, nullptr) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, PIDKIND_PID);
			// A thread being released counts as signalled.
			if (error == -ESRCH)
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

// ---- Delivery ----

int next_signal(const sigpending *pending, const sigset *mask)
{
	u32 x = pending->signal.sig[0] & ~mask->sig[0];

	if (x) {
		if (x & SYNCHRONOUS_MASK)
			x &= SYNCHRONOUS_MASK;
		return __builtin_ctz(x) + 1;
	}
	for (int i = 1; i < NSIG_WORDS; i++) {
		x = pending->signal.sig[i] & ~mask->sig[i];
		if (x)
			return i * NSIG_BPW + __builtin_ctz(x) + 1;
	}
	return 0;
}

// Takes sig off the record; *timer_entry gets a POSIX-timer entry, which is
// handed back instead of freed.
static void collect_signal(int sig, sigpending *list, siginfo *info, sigqueue **timer_entry)
{
	sigqueue *first = nullptr;
	bool still_pending = false;

	for (sigqueue *q : list_entries<&sigqueue::list>(&list->list)) {
		if (q->info.si_signo != sig)
			continue;
		if (first) {
			still_pending = true;
			break;
		}
		first = q;
	}
	if (!still_pending)
		sigdelset(&list->signal, sig);
	if (first) {
		list_del_init(&first->list);
		*info = first->info;
		if (is_timer_entry(first))
			*timer_entry = first;
		else
			__sigqueue_free(first);
	} else {
		// Pending without a record: a user sent it, nothing more is known.
		memset(info, 0, sizeof(*info));
		info->si_signo = sig;
		info->si_code = SI_USER;
	}
}

static int __dequeue_signal(sigpending *pending, const sigset *mask, siginfo *info, sigqueue **timer_entry)
{
	int sig = next_signal(pending, mask);

	if (sig)
		collect_signal(sig, pending, info, timer_entry);
	return sig;
}

int dequeue_signal(const sigset *mask, siginfo *info, int *type)
{
	task_struct *tsk = current_task();
	int signr;

	for (;;) {
		sigqueue *timer_entry = nullptr;

		*type = PIDKIND_PID;
		signr = __dequeue_signal(&tsk->pending, mask, info, &timer_entry);
		if (!signr) {
			*type = PIDKIND_TGID;
			signr = __dequeue_signal(&tsk->signal->group_pending, mask, info, &timer_entry);
			if (signr == SIGALRM)
				posixtimer_rearm_itimer(tsk);
		}
		recalc_sigpending();
		if (!signr)
			return 0;
		if (sig_kernel_stop(signr))
			tsk->job_control |= JOB_STOP_DEQUEUED;
		if (timer_entry && !posixtimer_deliver_signal(info, timer_entry))
			continue;
		return signr;
	}
}

// A fault's signal first, blocked or not: it must be handled before the
// faulting instruction runs again.
static int dequeue_synchronous_signal(siginfo *info)
{
	task_struct *tsk = current_task();
	sigpending *pending = &tsk->pending;

	if (!((pending->signal.sig[0] & ~tsk->blocked.sig[0]) & SYNCHRONOUS_MASK))
		return 0;
	sigqueue *sync = nullptr;
	for (sigqueue *q : list_entries<&sigqueue::list>(&pending->list)) {
		if (q->info.si_code > SI_USER && sig_synchronous(q->info.si_signo)) {
			sync = q;
			break;
		}
	}
	if (!sync)
		return 0;
	bool again = false;
	for (list_head *n = sync->list.next; n != &pending->list; n = n->next) {
		if (container_of(n, &sigqueue::list)->info.si_signo == sync->info.si_signo) {
			again = true;
			break;
		}
	}
	if (!again) {
		sigdelset(&pending->signal, sync->info.si_signo);
		recalc_sigpending();
	}
	list_del_init(&sync->list);
	*info = sync->info;
	__sigqueue_free(sync);
	return info->si_signo;
}

static void do_notify_parent_cldstop(task_struct *tsk, bool for_ptracer, int why)
{
	task_struct *parent;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->leader_task;
		parent = tsk->birth_parent;
	}
	siginfo info = {};
	info.si_signo = SIGCHLD;
	info.si_code = why;
	info.fields.kill.pid = __task_pid_nr_ns(tsk, PIDKIND_PID, task_active_pid_ns(parent));
	info.fields.kill.uid = tsk->objective_cred->uid;
	info.fields.kill.chld.utime = static_cast<s32>(nsec_to_clock_t(tsk->utime));
	info.fields.kill.chld.stime = static_cast<s32>(nsec_to_clock_t(tsk->stime));
	switch (why) {
	case CLD_CONTINUED:
		info.fields.kill.chld.status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.fields.kill.chld.status = tsk->signal->group_exit_value & 0x7f;
		break;
	case CLD_TRAPPED:
		info.fields.kill.chld.status = tsk->exit_value & 0x7f;
		break;
	default:
		WARN_ON_ONCE(1);
	}
	unsigned long flags;
	signal_handlers *sighand = parent->sighand;
	spin_lock_irqsave(&sighand->handler_lock, flags);
	if (sighand->action[SIGCHLD - 1].sa_handler != SIG_IGN &&
	    !(sighand->action[SIGCHLD - 1].sa_flags & SA_NOCLDSTOP))
		send_signal_locked(SIGCHLD, &info, parent, PIDKIND_TGID);
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->handler_lock, flags);
}

bool do_notify_parent(task_struct *tsk, int sig)
{
	bool autoreap = false;

	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(tsk->job_control & (JOB_STOPPED | JOB_TRACED));
	WARN_ON_ONCE(!task_is_traced(tsk) && (tsk->leader_task != tsk || !thread_group_empty(tsk)));

	do_notify_pidfd(tsk);
	task_struct *parent = tsk->parent;
	// A parent that executed a new program since the child was made gets SIGCHLD.
	if (sig != SIGCHLD && tsk->parent_exec_generation != parent->exec_generation)
		sig = SIGCHLD;

	siginfo info = {};
	info.si_signo = sig;
	info.fields.kill.pid = __task_pid_nr_ns(tsk, PIDKIND_TGID, task_active_pid_ns(parent));
	info.fields.kill.uid = tsk->objective_cred->uid;
	u64 utime = tsk->utime + tsk->signal->utime;
	u64 stime = tsk->stime + tsk->signal->stime;
	info.fields.kill.chld.utime = static_cast<s32>(nsec_to_clock_t(utime));
	info.fields.kill.chld.stime = static_cast<s32>(nsec_to_clock_t(stime));
	int x = tsk->exit_value;
	info.fields.kill.chld.status = x & 0x7f;
	if (x & 0x80) {
		info.si_code = CLD_DUMPED;
	} else if (x & 0x7f) {
		info.si_code = CLD_KILLED;
	} else {
		info.si_code = CLD_EXITED;
		info.fields.kill.chld.status = x >> 8;
	}

	unsigned long flags;
	signal_handlers *psig = parent->sighand;
	spin_lock_irqsave(&psig->handler_lock, flags);
	if (!task_is_traced(tsk) && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa_handler == SIG_IGN ||
	     (psig->action[SIGCHLD - 1].sa_flags & SA_NOCLDWAIT))) {
		// Nobody will wait: the child is reaped at once.
		autoreap = true;
		if (psig->action[SIGCHLD - 1].sa_handler == SIG_IGN)
			sig = 0;
	}
	if (sig >= 1 && sig <= NSIGNALS)
		__send_signal_locked(sig, &info, parent, PIDKIND_TGID, false);
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&psig->handler_lock, flags);
	return autoreap;
}

// Hands the process-wide signals of which that tsk could have taken to the
// other threads that do not block them.
static void retarget_shared_pending(task_struct *tsk, sigset *which)
{
	sigset retarget;

	sigandsets(&retarget, &tsk->signal->group_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;
	for (task_struct *t = next_thread(tsk); t != tsk; t = next_thread(t)) {
		if (t->flags & TASK_EXITING)
			continue;
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		// t takes those it does not block.
		sigandsets(&retarget, &retarget, &t->blocked);
		if (!task_sigpending(t))
			signal_wake_up(t, false);
		if (sigisemptyset(&retarget))
			break;
	}
}

void exit_signals(task_struct *tsk)
{
	LIST_HEAD(taken);

	spin_lock_irq(&tsk->sighand->handler_lock);
	tsk->flags |= TASK_EXITING;
	// Thread-directed signals to an exiting thread are dropped from now on.
	sigemptyset(&tsk->pending.signal);
	list_splice_init(&tsk->pending.list, &taken);
	if (task_sigpending(tsk) && !thread_group_empty(tsk) && !(tsk->signal->flags & SIGSTATE_GROUP_EXIT)) {
		sigset unblocked = tsk->blocked;

		signotset(&unblocked);
		retarget_shared_pending(tsk, &unblocked);
	}
	// No group stop without job control yet: a pending one just ends.
	if (tsk->job_control & JOB_STOP_PENDING)
		task_clear_jobctl_pending(tsk, JOB_STOP_PENDING);
	spin_unlock_irq(&tsk->sighand->handler_lock);

	while (!list_empty(&taken)) {
		sigqueue *q = container_of(taken.next, &sigqueue::list);

		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

bool get_signal(signal_delivery *ksig)
{
	task_struct *cur = current_task();
	signal_handlers *sighand = cur->sighand;
	signal_state *signal = cur->signal;
	int signr;

	__atomic_fetch_and(work_flags(cur), ~WORK_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST);
	task_work_run();
	if (!task_sigpending(cur))
		return false;

relock:
	spin_lock_irq(&sighand->handler_lock);
	if (signal->flags & SIGSTATE_CLD_MASK) {
		int why = (signal->flags & SIGSTATE_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;

		signal->flags &= ~SIGSTATE_CLD_MASK;
		spin_unlock_irq(&sighand->handler_lock);
		read_lock(&task_list_lock);
		do_notify_parent_cldstop(cur, false, why);
		read_unlock(&task_list_lock);
		goto relock;
	}

	for (;;) {
		int type = PIDKIND_PID;
		sigaction *ka;

		if ((signal->flags & SIGSTATE_GROUP_EXIT) || signal->exec_leader) {
			signr = SIGKILL;
			sigdelset(&cur->pending.signal, SIGKILL);
			recalc_sigpending();
			memset(&ksig->info, 0, sizeof(ksig->info));
			ksig->info.si_signo = signr;
			goto fatal;
		}
		// No group stops or tracer traps yet: nothing can be pending for them.
		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(&cur->blocked, &ksig->info, &type);
		if (!signr)
			break;

		ka = &sighand->action[signr - 1];
		if (ka->sa_handler == SIG_IGN)
			continue;
		if (ka->sa_handler != SIG_DFL) {
			ksig->ka = *ka;
			if (ka->sa_flags & SA_RESETHAND)
				ka->sa_handler = SIG_DFL;
			break;
		}
		if (sig_kernel_ignore(signr))
			continue;
		// A namespace init only dies by SIGKILL or SIGSTOP from outside.
		if ((signal->flags & SIGSTATE_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		// Without job control a default stop is discarded.
		if (sig_kernel_stop(signr))
			continue;

fatal:
		spin_unlock_irq(&sighand->handler_lock);
		cur->flags |= TASK_SIGNALED;
		if (sig_kernel_coredump(signr)) {
			// No program files yet, so the message names the command only.
			if (fatal_signal_printing) {
				pr_info("%s: potentially unexpected fatal signal %d.\n", cur->comm, signr);
				show_regs(current_pt_regs());
			}
			// Threads of the process stop before the dump and learn of
			// it through the group exit.
			vfs_coredump(&ksig->info);
		}
		// A user worker is ended by its owner.
		if (cur->flags & TASK_USER_WORKER)
			goto out;
		do_group_exit(signr);
	}
	spin_unlock_irq(&sighand->handler_lock);
out:
	ksig->sig = signr;
	return signr > 0;
}

void signal_setup_done(int failed, signal_delivery *ksig, int stepping)
{
	task_struct *cur = current_task();

	if (failed) {
		// A second failure while handling SIGSEGV kills.
		if (ksig->sig == SIGSEGV)
			force_fatal_sig(SIGSEGV);
		else
			force_sig(SIGSEGV);
		return;
	}
	__atomic_fetch_and(work_flags(cur), ~WORK_RESTORE_SIGMASK, __ATOMIC_SEQ_CST);
	sigset blocked;
	sigorsets(&blocked, &cur->blocked, &ksig->ka.sa_mask);
	if (!(ksig->ka.sa_flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	sigdelsetmask(&blocked, SIG_KERNEL_ONLY_MASK);
	__set_current_blocked(&blocked);
	if (cur->altstack_flags & SS_AUTODISARM) {
		cur->altstack_base = 0;
		cur->altstack_size = 0;
		cur->altstack_flags = SS_DISABLE;
	}
	(void)stepping;		// single-step reports come with tracing
}

bool unhandled_signal(task_struct *tsk, int sig)
{
	u32 handler = tsk->sighand->action[sig - 1].sa_handler;

	if (is_global_init(tsk))
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	if (fatal_signal_pending(tsk))
		return false;
	return !task_is_traced(tsk);
}

// ---- Masks ----

void __set_task_blocked(task_struct *tsk, const sigset *newset)
{
	if (task_sigpending(tsk) && !thread_group_empty(tsk)) {
		sigset newblocked;

		// Signals this thread now blocks may still be taken by another.
		sigandnsets(&newblocked, newset, &tsk->blocked);
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

void __set_current_blocked(const sigset *newset)
{
	task_struct *tsk = current_task();

	if (sigequalsets(&tsk->blocked, newset))
		return;
	spin_lock_irq(&tsk->sighand->handler_lock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->handler_lock);
}

void set_current_blocked(sigset *newset)
{
	sigdelsetmask(newset, SIG_KERNEL_ONLY_MASK);
	__set_current_blocked(newset);
}

void restore_saved_sigmask()
{
	task_struct *cur = current_task();

	if (__atomic_fetch_and(work_flags(cur), ~WORK_RESTORE_SIGMASK, __ATOMIC_SEQ_CST) & WORK_RESTORE_SIGMASK)
		__set_current_blocked(&cur->restore_mask);
}

int sigprocmask(int how, sigset *set, sigset *oldset)
{
	task_struct *tsk = current_task();
	sigset newset;

	if (oldset)
		*oldset = tsk->blocked;
	switch (how) {
	case SIG_BLOCK:
		sigorsets(&newset, &tsk->blocked, set);
		break;
	case SIG_UNBLOCK:
		sigandnsets(&newset, &tsk->blocked, set);
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

int set_user_sigmask(const sigset __user *umask, size_t sigsetsize)
{
	task_struct *cur = current_task();
	sigset kmask;

	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset))
		return -EINVAL;
	if (copy_from_user(&kmask, umask, sizeof(sigset)))
		return -EFAULT;
	__atomic_fetch_or(work_flags(cur), WORK_RESTORE_SIGMASK, __ATOMIC_SEQ_CST);
	cur->restore_mask = cur->blocked;
	set_current_blocked(&kmask);
	return 0;
}

// ---- Actions ----

int do_sigaction(int sig, sigaction *act, sigaction *oact)
{
	task_struct *p = current_task();

	if (sig < 1 || sig > NSIGNALS || (act && sig_kernel_only(sig)))
		return -EINVAL;
	sigaction *k = &p->sighand->action[sig - 1];
	spin_lock_irq(&p->sighand->handler_lock);
	if (k->sa_flags & ACTION_IMMUTABLE) {
		spin_unlock_irq(&p->sighand->handler_lock);
		return -EINVAL;
	}
	if (oact) {
		*oact = *k;
		oact->sa_flags &= SA_UAPI_MASK;
	}
	if (act) {
		bool was_ignored = k->sa_handler == SIG_IGN;

		act->sa_flags &= SA_UAPI_MASK;
		sigdelsetmask(&act->sa_mask, SIG_KERNEL_ONLY_MASK);
		*k = *act;
		if (sig_handler_ignored(k->sa_handler, sig)) {
			// Discarded even while blocked.
			sigset mask;

			sigemptyset(&mask);
			sigaddset(&mask, sig);
			flush_sigqueue_mask(p, &mask, &p->signal->group_pending);
			for_each_thread_of(p->signal, t)
				flush_sigqueue_mask(p, &mask, &t->pending);
		} else if (was_ignored) {
			posixtimer_sig_unignore(p, sig);
		}
	}
	spin_unlock_irq(&p->sighand->handler_lock);
	return 0;
}

void kernel_sigaction(int sig, u32 handler)
{
	task_struct *cur = current_task();

	spin_lock_irq(&cur->sighand->handler_lock);
	cur->sighand->action[sig - 1].sa_handler = handler;
	if (handler == SIG_IGN) {
		sigset mask;

		sigemptyset(&mask);
		sigaddset(&mask, sig);
		flush_sigqueue_mask(cur, &mask, &cur->signal->group_pending);
		flush_sigqueue_mask(cur, &mask, &cur->pending);
		recalc_sigpending();
	}
	spin_unlock_irq(&cur->sighand->handler_lock);
}

// ---- User records ----

// The row of a signal that has its own codes: the last code and its layout.
struct siginfo_row {
	int limit;
	int layout;
};

static constexpr siginfo_row signal_row(int sig)
{
	switch (sig) {
	case SIGILL:
		return { NSIGILL, SIL_FAULT };
	case SIGTRAP:
		return { NSIGTRAP, SIL_FAULT };
	case SIGEMT:
		return { NSIGEMT, SIL_FAULT };
	case SIGFPE:
		return { NSIGFPE, SIL_FAULT };
	case SIGBUS:
		return { NSIGBUS, SIL_FAULT };
	case SIGSEGV:
		return { NSIGSEGV, SIL_FAULT };
	case SIGSYS:
		return { NSIGSYS, SIL_SYS };
	case SIGCHLD:
		return { NSIGCHLD, SIL_CHLD };
	case SIGPOLL:
		return { NSIGPOLL, SIL_POLL };
	default:
		return { 0, SIL_KILL };
	}
}

int siginfo_layout(int sig, int si_code)
{
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		siginfo_row row = signal_row(sig);

		if (si_code <= row.limit) {
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				return SIL_FAULT_MCEERR;
			if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				return SIL_FAULT_BNDERR;
			if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				return SIL_FAULT_PKUERR;
			if (sig == SIGTRAP && si_code == TRAP_PERF)
				return SIL_FAULT_PERF_EVENT;
			return row.layout;
		}
		return si_code <= NSIGPOLL ? SIL_POLL : SIL_KILL;
	}
	if (si_code == SI_TIMER)
		return SIL_TIMER;
	if (si_code == SI_SIGIO)
		return SIL_POLL;
	if (si_code < 0)
		return SIL_RT;
	return SIL_KILL;
}

// Whether this system knows which fields a record of (sig, code) uses.
bool known_siginfo_layout(int sig, int si_code)
{
	if (si_code == SI_KERNEL)
		return true;
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		siginfo_row row = signal_row(sig);

		return si_code <= (row.limit ? row.limit : NSIGPOLL);
	}
	return (si_code <= SI_USER && si_code >= SI_DETHREAD) || si_code == SI_ASYNCNL;
}

int copy_siginfo_to_user(user_siginfo __user *to, const siginfo *from)
{
	user_siginfo out = {};

	out.info = *from;
	return copy_to_user(to, &out, sizeof(out)) ? -EFAULT : 0;
}

int copy_siginfo_from_user(siginfo *to, const user_siginfo __user *from)
{
	if (copy_from_user(to, from, sizeof(*to))) {
		memset(to, 0, sizeof(*to));
		return -EFAULT;
	}
	if (known_siginfo_layout(to->si_signo, to->si_code))
		return 0;
	// An unknown layout may use the rest of the record: it must be zero.
	u8 rest[SI_MAX_SIZE - sizeof(siginfo)];
	if (copy_from_user(rest, reinterpret_cast<const u8 __user *>(from) + sizeof(siginfo), sizeof(rest)))
		return -EFAULT;
	for (u8 b : rest)
		if (b)
			return -E2BIG;
	return 0;
}

void copy_siginfo(siginfo *to, const siginfo *from)
{
	*to = *from;
}

// ---- Alternate stack ----

static unsigned long current_user_sp()
{
	return user_stack_pointer(current_pt_regs());
}

static bool __on_sig_stack(unsigned long sp)
{
	task_struct *cur = current_task();

	return sp > cur->altstack_base && sp - cur->altstack_base <= cur->altstack_size;
}

bool on_sig_stack(unsigned long sp)
{
	// An auto-disarming stack is given up while a handler runs on it, so
	// nothing is ever on it.
	if (current_task()->altstack_flags & SS_AUTODISARM)
		return false;
	return __on_sig_stack(sp);
}

int sas_ss_flags(unsigned long sp)
{
	if (!current_task()->altstack_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

static int do_sigaltstack(const sigaltstack_record *ss, sigaltstack_record *oss, unsigned long sp)
{
	task_struct *t = current_task();

	if (oss) {
		oss->ss_sp = t->altstack_base;
		oss->ss_size = t->altstack_size;
		oss->ss_flags = sas_ss_flags(sp) | static_cast<int>(t->altstack_flags & SS_AUTODISARM);
	}
	if (ss) {
		u32 base = ss->ss_sp;
		u32 size = ss->ss_size;
		unsigned int ss_flags = static_cast<unsigned int>(ss->ss_flags);
		unsigned int mode = ss_flags & ~SS_FLAG_BITS;

		if (on_sig_stack(sp))
			return -EPERM;
		if (mode != SS_DISABLE && mode != SS_ONSTACK && mode != 0)
			return -EINVAL;
		if (t->altstack_base == base && t->altstack_size == size && t->altstack_flags == ss_flags)
			return 0;
		if (mode == SS_DISABLE) {
			base = 0;
			size = 0;
		} else if (size < MINSIGSTKSZ) {
			return -ENOMEM;
		}
		t->altstack_base = base;
		t->altstack_size = size;
		t->altstack_flags = ss_flags;
	}
	return 0;
}

int restore_altstack(const sigaltstack_record __user *uss)
{
	sigaltstack_record new_ss;

	if (copy_from_user(&new_ss, uss, sizeof(new_ss)))
		return -EFAULT;
	// Any other failure leaves the settings as they are.
	(void)do_sigaltstack(&new_ss, nullptr, current_user_sp());
	return 0;
}

int __save_altstack(sigaltstack_record __user *uss, unsigned long sp)
{
	task_struct *t = current_task();
	sigaltstack_record out;

	out.ss_sp = t->altstack_base;
	out.ss_flags = static_cast<int>(t->altstack_flags);
	out.ss_size = t->altstack_size;
	(void)sp;
	return copy_to_user(uss, &out, sizeof(out)) ? -EFAULT : 0;
}

// ---- System calls ----

static void prepare_kill_siginfo(int sig, siginfo *info, int code)
{
	task_struct *cur = current_task();

	memset(info, 0, sizeof(*info));
	info->si_signo = sig;
	info->si_code = code;
	info->fields.kill.pid = __task_pid_nr_ns(cur, PIDKIND_TGID, nullptr);
	info->fields.kill.uid = current_cred()->uid;
}

// Every process the caller may see but itself and init.
static int kill_something_info(int sig, siginfo *info, int pid)
{
	if (pid > 0) {
		rcu_read_lock();
		int ret = kill_pid_info_type(sig, info, find_vpid(pid), PIDKIND_TGID);
		rcu_read_unlock();
		return ret;
	}
	// -INT_MIN has no process group.
	if (pid == -2147483647 - 1)
		return -ESRCH;

	int ret;
	read_lock(&task_list_lock);
	if (pid != -1) {
		struct pid *grp = pid ? find_vpid(-pid) : current_task()->signal->pids[PIDKIND_PGID];
		ret = __kill_pgrp_info(sig, info, grp);
	} else {
		int retval = 0, count = 0;
		task_struct *cur = current_task();

		for (task_struct *p : list_entries<&task_struct::tasks>(&init_task.tasks)) {
			if (__task_pid_nr_ns(p, PIDKIND_PID, nullptr) <= 1 || p->tgid == cur->tgid)
				continue;
			count++;
			int err = check_kill_permission(sig, info, p);
			if (!err && sig)
				err = do_send_sig_info(sig, info, p, PIDKIND_COUNT);
			if (err != -EPERM)
				retval = err;
		}
		ret = count ? retval : -ESRCH;
	}
	read_unlock(&task_list_lock);
	return ret;
}

extern "C" long sys_kill(int pid, int sig)
{
	siginfo info;

	prepare_kill_siginfo(sig, &info, SI_USER);
	return kill_something_info(sig, &info, pid);
}

static int do_tkill(int tgid, int pid, int sig)
{
	siginfo info;

	prepare_kill_siginfo(sig, &info, SI_TKILL);
	return do_send_specific(tgid, pid, sig, &info);
}

extern "C" long sys_tgkill(int tgid, int pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

extern "C" long sys_tkill(int pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

// A record claiming to come from the kernel or from kill may only be sent to oneself.
static bool queueinfo_forged(const siginfo *info, int target_tid)
{
	return (info->si_code >= 0 || info->si_code == SI_TKILL) &&
	       target_tid != __task_pid_nr_ns(current_task(), PIDKIND_PID, nullptr);
}

extern "C" long sys_rt_sigqueueinfo(int pid, int sig, user_siginfo __user *uinfo)
{
	siginfo info;
	int ret = copy_siginfo_from_user(&info, uinfo);

	if (ret)
		return ret;
	info.si_signo = sig;
	if (queueinfo_forged(&info, pid))
		return -EPERM;
	rcu_read_lock();
	ret = kill_pid_info_type(sig, &info, find_vpid(pid), PIDKIND_TGID);
	rcu_read_unlock();
	return ret;
}

extern "C" long sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, user_siginfo __user *uinfo)
{
	siginfo info;
	int ret = copy_siginfo_from_user(&info, uinfo);

	if (ret)
		return ret;
	info.si_signo = sig;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (queueinfo_forged(&info, pid))
		return -EPERM;
	return do_send_specific(tgid, pid, sig, &info);
}

extern "C" long sys_rt_sigaction(int sig, const sigaction __user *act, sigaction __user *oact, size_t sigsetsize)
{
	sigaction new_sa, old_sa;

	if (sigsetsize != sizeof(sigset))
		return -EINVAL;
	if (act && copy_from_user(&new_sa, act, sizeof(new_sa)))
		return -EFAULT;
	int ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (ret)
		return -EINVAL;
	if (oact && copy_to_user(oact, &old_sa, sizeof(old_sa)))
		return -EFAULT;
	return 0;
}

extern "C" long sys_rt_sigprocmask(int how, sigset __user *nset, sigset __user *oset, size_t sigsetsize)
{
	task_struct *cur = current_task();
	sigset old_set = cur->blocked, new_set;

	if (sigsetsize != sizeof(sigset))
		return -EINVAL;
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof(sigset)))
			return -EFAULT;
		sigdelsetmask(&new_set, SIG_KERNEL_ONLY_MASK);
		int error = sigprocmask(how, &new_set, nullptr);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(sigset)))
		return -EFAULT;
	return 0;
}

extern "C" long sys_sigprocmask(int how, u32 __user *nset, u32 __user *oset)
{
	task_struct *cur = current_task();
	u32 old_set = cur->blocked.sig[0];

	if (nset) {
		u32 mask;

		if (copy_from_user(&mask, nset, sizeof(mask)))
			return -EFAULT;
		mask &= ~SIG_KERNEL_ONLY_MASK;
		sigset new_blocked = cur->blocked;
		switch (how) {
		case SIG_BLOCK:
			sigaddsetmask(&new_blocked, mask);
			break;
		case SIG_UNBLOCK:
			sigdelsetmask(&new_blocked, mask);
			break;
		case SIG_SETMASK:
			new_blocked.sig[0] = mask;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&new_blocked);
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

static void do_sigpending(sigset *set)
{
	task_struct *cur = current_task();

	spin_lock_irq(&cur->sighand->handler_lock);
	sigorsets(set, &cur->pending.signal, &cur->signal->group_pending.signal);
	spin_unlock_irq(&cur->sighand->handler_lock);
	// Only blocked pending signals are reported.
	sigandsets(set, &cur->blocked, set);
}

extern "C" long sys_rt_sigpending(sigset __user *uset, size_t sigsetsize)
{
	sigset set;

	if (sigsetsize > sizeof(set))
		return -EINVAL;
	do_sigpending(&set);
	return copy_to_user(uset, &set, sigsetsize) ? -EFAULT : 0;
}

extern "C" long sys_sigpending(u32 __user *uset)
{
	sigset set;

	do_sigpending(&set);
	return copy_to_user(uset, &set.sig[0], sizeof(u32)) ? -EFAULT : 0;
}

static bool wait_signal_pending()
{
	return signal_pending(current_task());
}

// Sleeps interruptibly until a signal is pending.
static void sleep_until_signal()
{
	while (!wait_signal_pending()) {
		__set_current_state(TS_INTERRUPTIBLE);
		if (wait_signal_pending()) {
			__set_current_state(TS_RUNNING);
			break;
		}
		schedule();
	}
}

extern "C" long sys_rt_sigsuspend(sigset __user *unewset, size_t sigsetsize)
{
	task_struct *cur = current_task();
	sigset newset;

	if (sigsetsize != sizeof(sigset))
		return -EINVAL;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	cur->restore_mask = cur->blocked;
	set_current_blocked(&newset);
	sleep_until_signal();
	__atomic_fetch_or(work_flags(cur), WORK_RESTORE_SIGMASK, __ATOMIC_SEQ_CST);
	return -ERESTARTNOHAND;
}

extern "C" long sys_pause()
{
	sleep_until_signal();
	return -ERESTARTNOHAND;
}

extern "C" long sys_sigaltstack(const sigaltstack_record __user *uss, sigaltstack_record __user *uoss)
{
	sigaltstack_record new_ss, old_ss;

	if (uss && copy_from_user(&new_ss, uss, sizeof(new_ss)))
		return -EFAULT;
	int ret = do_sigaltstack(uss ? &new_ss : nullptr, uoss ? &old_ss : nullptr, current_user_sp());
	if (!ret && uoss && copy_to_user(uoss, &old_ss, sizeof(old_ss)))
		ret = -EFAULT;
	return ret;
}

extern "C" long sys_restart_syscall()
{
	restart_record *restart = &current_task()->restart_record;

	return restart->fn(restart);
}

static int do_sigtimedwait(const sigset *which, siginfo *info, const timespec64 *ts)
{
	task_struct *tsk = current_task();
	ktime_t timeout = KTIME_MAX;
	sigset mask = *which;
	int type;

	if (ts) {
		if (!timespec64_valid(ts))
			return -EINVAL;
		timeout = timespec64_to_ktime(*ts);
	}
	// SIGKILL and SIGSTOP cannot be waited for.
	sigdelsetmask(&mask, SIG_KERNEL_ONLY_MASK);
	signotset(&mask);

	spin_lock_irq(&tsk->sighand->handler_lock);
	int sig = dequeue_signal(&mask, info, &type);
	if (!sig && timeout) {
		int ret = 0;

		// Wake for the signals waited for, even though they stay blocked.
		tsk->saved_blocked = tsk->blocked;
		sigandsets(&tsk->blocked, &tsk->blocked, &mask);
		recalc_sigpending();
		spin_unlock_irq(&tsk->sighand->handler_lock);

		__set_current_state(TS_INTERRUPTIBLE | TS_FREEZABLE);
		ret = schedule_hrtimeout_range(ts ? &timeout : nullptr, tsk->timer_slack, HRTIMER_MODE_REL);
		spin_lock_irq(&tsk->sighand->handler_lock);
		__set_task_blocked(tsk, &tsk->saved_blocked);
		sigemptyset(&tsk->saved_blocked);
		sig = dequeue_signal(&mask, info, &type);
		if (!sig) {
			spin_unlock_irq(&tsk->sighand->handler_lock);
			return ret ? -EINTR : -EAGAIN;
		}
	}
	spin_unlock_irq(&tsk->sighand->handler_lock);
	return sig ? sig : -EAGAIN;
}

static long rt_sigtimedwait_common(const sigset __user *uthese, user_siginfo __user *uinfo, const timespec64 *ts,
				   size_t sigsetsize)
{
	sigset these;
	siginfo info;

	if (sigsetsize != sizeof(sigset))
		return -EINVAL;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	int ret = do_sigtimedwait(&these, &info, ts);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info))
		ret = -EFAULT;
	return ret;
}

extern "C" long sys_rt_sigtimedwait(const sigset __user *uthese, user_siginfo __user *uinfo,
				    const user_timespec64 __user *uts, size_t sigsetsize)
{
	timespec64 ts;

	if (uts && get_timespec64(&ts, uts))
		return -EFAULT;
	return rt_sigtimedwait_common(uthese, uinfo, uts ? &ts : nullptr, sigsetsize);
}

extern "C" long sys_rt_sigtimedwait_time32(const sigset __user *uthese, user_siginfo __user *uinfo,
					   const old_timespec32 __user *uts, size_t sigsetsize)
{
	timespec64 ts;

	if (uts && get_old_timespec32(&ts, uts))
		return -EFAULT;
	return rt_sigtimedwait_common(uthese, uinfo, uts ? &ts : nullptr, sigsetsize);
}

long do_no_restart_syscall(restart_record *restart)
{
	(void)restart;
	return -EINTR;
}

void set_notify_signal(task_struct *t)
{
	__atomic_fetch_or(work_flags(t), WORK_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST);
	if (!wake_up_state(t, TS_INTERRUPTIBLE))
		kick_process(t);
}

// ---- Settings and start-up ----

static int __init setup_print_fatal_signals(char *str)
{
	int value;

	if (!kstrtoint(str, 0, &value))
		fatal_signal_printing = value;
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals);

static const ctl_table signal_table[] = {
	{"print-fatal-signals", &fatal_signal_printing, sizeof(int), 0644, proc_dointvec, nullptr, nullptr, nullptr},
};

static const ctl_table signal_debug_table[] = {
	{"exception-trace", &show_unhandled_signals, sizeof(int), 0644, proc_dointvec, nullptr, nullptr, nullptr},
};

static int __init init_signal_sysctls()
{
	__register_sysctl_init("kernel", signal_table, "signal_table", 1);
	__register_sysctl_init("debug", signal_debug_table, "signal_debug_table", 1);
	return 0;
}
early_initcall(init_signal_sysctls);

void signals_init()
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(sigqueue), 0, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
