// Signal generation and delivery on hand-made processes (the tasks, their
// records and stacks are built here; the scheduler, pids and credentials are
// the few answers below): the set layout and class masks, the ignore rules,
// the thread a process-wide signal wakes, queueing and dequeue order,
// actions, forced signals, masks and the alternate stack.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <test_support.h>
#include <vorna/capability.h>
#include <vorna/coredump.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/pid.h>
#include <vorna/posix-timers.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/signal_records.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>
#include <vorna/task_work.h>
#include <vorna/time64.h>

#include "kernel/internals.h"

// ---- What the signal code reaches beyond itself ----

namespace {

long test_user;			// stands for the senders' user record
cred test_cred = { ATOMIC_INIT(1), 1000, 1000, 1000, 1000, nullptr };
bool running[64];		// task_curr by tid
long sigpending_limit = 1000;
long charged;			// pending-signal charges outstanding
int parent_wakeups;

}

task_struct init_task;
rwlock_t task_list_lock;
int show_unhandled_signals = 1;

void kick_process(task_struct *) {}
bool task_curr(const task_struct *p) { return running[p->tid]; }
const cred *current_cred() { return &test_cred; }
bool capable(int) { return false; }
unsigned long task_rlimit(const task_struct *, unsigned int limit)
{
	return limit == RLIMIT_SIGPENDING ? sigpending_limit : 0;
}
long inc_rlimit_get_ucounts(ucounts *uc, int, bool)
{
	EXPECT_EQ(uc, reinterpret_cast<ucounts *>(&test_user));
	return ++charged;
}
void dec_rlimit_put_ucounts(ucounts *uc, int)
{
	EXPECT_EQ(uc, reinterpret_cast<ucounts *>(&test_user));
	--charged;
}
void posixtimer_sigqueue_putref(sigqueue *) {}
void posixtimer_sig_ignore(task_struct *, sigqueue *) {}
void posixtimer_sig_unignore(task_struct *, int) {}
void posixtimer_rearm_itimer(task_struct *) {}
bool posixtimer_deliver_signal(siginfo *, sigqueue *) { return true; }
void vfs_coredump(const siginfo *) {}
void do_group_exit(int code)
{
	ADD_FAILURE() << "group exit " << code;
	abort();
}
void __wake_up_parent(task_struct *, task_struct *) { parent_wakeups++; }
void do_notify_pidfd(task_struct *) {}
void task_work_run() {}
int __task_pid_nr_ns(task_struct *task, int type, pid_namespace *) { return type == PIDKIND_PID ? task->tid : task->tgid; }
pid_namespace *task_active_pid_ns(task_struct *) { return nullptr; }
pid *find_vpid(int) { return nullptr; }
task_struct *pid_task(pid *, int) { return nullptr; }
task_struct *find_task_by_vpid(int) { return nullptr; }
int task_pid_nr(task_struct *tsk) { return tsk->tid; }
int schedule_hrtimeout_range(ktime_t *, u64, unsigned int) { return 0; }
int get_timespec64(timespec64 *, const user_timespec64 __user *) { return -EFAULT; }
int get_old_timespec32(timespec64 *, const old_timespec32 __user *) { return -EFAULT; }
u64 nsec_to_clock_t(u64 x) { return x / 10000000; }
int proc_dointvec(const ctl_table *, int, void *, size_t *, loff_t *) { return 0; }
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}
int _printk_deferred(const char *, ...) { return 0; }
void show_regs(pt_regs *) {}

namespace {

// A process of up to four threads with its own records; thread i has tid
// base + i, the first is the leader.
struct Process {
	signal_state sig = {};
	signal_handlers hand = {};
	task_struct *threads[4] = {};
	int count = 0;

	explicit Process(int nthreads, int base = 10)
	{
		INIT_LIST_HEAD(&sig.thread_list);
		INIT_LIST_HEAD(&sig.group_pending.list);
		INIT_LIST_HEAD(&sig.fork_watchers);
		init_waitqueue_head(&sig.wait_chldexit);
		spin_lock_init(&hand.handler_lock);
		init_waitqueue_head(&hand.signalfd_wqh);
		for (int i = 0; i < nthreads; i++) {
			void *stack = aligned_alloc(THREAD_SIZE, THREAD_SIZE);
			memset(stack, 0, THREAD_SIZE);
			auto *t = new task_struct();
			t->stack = stack;
			static_cast<thread_info *>(stack)->task = t;
			t->tid = base + i;
			t->tgid = base;
			t->signal = &sig;
			t->sighand = &hand;
			t->leader_task = threads[0] ? threads[0] : t;
			t->objective_cred = &test_cred;
			t->subjective_cred = &test_cred;
			t->state = TS_INTERRUPTIBLE;
			INIT_LIST_HEAD(&t->pending.list);
			list_add_tail(&t->thread_link, &sig.thread_list);
			threads[count++] = t;
		}
		sig.next_target_thread = threads[0];
	}

	~Process()
	{
		for (int i = 0; i < count; i++) {
			flush_sigqueue(&threads[i]->pending);
			free(threads[i]->stack);
			delete threads[i];
		}
		flush_sigqueue(&sig.group_pending);
	}

	task_struct *operator[](int i) { return threads[i]; }

	void set_handler(int sig_nr, u32 handler, unsigned int flags = 0)
	{
		hand.action[sig_nr - 1].sa_handler = handler;
		hand.action[sig_nr - 1].sa_flags = flags;
	}

	int send(int sig_nr, siginfo *info = SENDER_NOINFO, int type = PIDKIND_TGID, int thread = 0)
	{
		spin_lock_irq(&hand.handler_lock);
		int ret = send_signal_locked(sig_nr, info, threads[thread], type);
		spin_unlock_irq(&hand.handler_lock);
		return ret;
	}
};

bool sigpending_flag(task_struct *t)
{
	return task_thread_info(t)->flags & WORK_SIGPENDING;
}

bool group_pending(Process &p, int sig)
{
	return sigismember(&p.sig.group_pending.signal, sig);
}

int queued(sigpending *pending, int sig)
{
	int n = 0;

	for (sigqueue *q : list_entries<&sigqueue::list>(&pending->list))
		n += q->info.si_signo == sig;
	return n;
}

siginfo queue_info(int sig, int code, int pid = 0)
{
	siginfo info = {};

	info.si_signo = sig;
	info.si_code = code;
	info.fields.kill.pid = pid;
	return info;
}

struct Signal : testing::Test {
	static void SetUpTestSuite()
	{
		signals_init();
		test_cred.ucounts = reinterpret_cast<ucounts *>(&test_user);
	}

	void SetUp() override
	{
		memset(running, 0, sizeof(running));
		sigpending_limit = 1000;
		parent_wakeups = 0;
	}

	void TearDown() override
	{
		test_set_current(nullptr);
		EXPECT_EQ(charged, 0) << "a pending-signal charge was not given back";
		charged = 0;
	}

	// Runs the test's next steps as thread t.
	static void become(task_struct *t) { test_set_current(task_thread_info(t)); }
};

// ---- Sets and classes ----

TEST(SignalSet, BitLayoutAndHelpers)
{
	// Signal n is bit (n-1) % 32 of word (n-1) / 32: the 16 bytes user space sees.
	struct {
		int sig;
		int word;
		u32 bit;
	} const cases[] = { { 1, 0, 1u }, { 31, 0, 1u << 30 }, { 32, 0, 1u << 31 },
			    { 33, 1, 1u }, { 64, 1, 1u << 31 }, { 128, 3, 1u << 31 } };
	for (const auto &c : cases) {
		sigset s;
		sigemptyset(&s);
		sigaddset(&s, c.sig);
		for (int w = 0; w < NSIG_WORDS; w++)
			EXPECT_EQ(s.sig[w], w == c.word ? c.bit : 0u) << "signal " << c.sig << " word " << w;
		EXPECT_TRUE(sigismember(&s, c.sig));
		sigdelset(&s, c.sig);
		EXPECT_TRUE(sigisemptyset(&s));
	}

	sigset a, b, r;
	siginitset(&a, sigmask(SIGINT) | sigmask(SIGUSR1));
	sigaddset(&a, 40);
	siginitset(&b, sigmask(SIGUSR1));
	sigaddset(&b, 100);
	sigandnsets(&r, &a, &b);
	EXPECT_TRUE(sigismember(&r, SIGINT) && sigismember(&r, 40) && !sigismember(&r, SIGUSR1));
	sigorsets(&r, &a, &b);
	EXPECT_TRUE(sigismember(&r, 100) && sigismember(&r, SIGUSR1));
	sigandsets(&r, &a, &b);
	siginitset(&b, sigmask(SIGUSR1));
	EXPECT_TRUE(sigequalsets(&r, &b));
}

TEST(SignalSet, ClassesOfEverySignal)
{
	// The default-action table of this processor, one row per ordinary signal.
	enum { TERM, CORE, SYNC_CORE, KILL, IGN, STOP, KSTOP } const cls[32] = {
		TERM, TERM, TERM, CORE, SYNC_CORE, SYNC_CORE, CORE, CORE, SYNC_CORE, KILL, SYNC_CORE,
		SYNC_CORE, SYNC_CORE, TERM, TERM, TERM, TERM, TERM, IGN, TERM, IGN, IGN, TERM,
		KSTOP, STOP, IGN, STOP, STOP, TERM, TERM, CORE, CORE,
	};
	for (int s = 1; s < 32; s++) {
		EXPECT_EQ(sig_kernel_only(s), cls[s] == KILL || cls[s] == KSTOP) << s;
		EXPECT_EQ(sig_kernel_stop(s), cls[s] == STOP || cls[s] == KSTOP) << s;
		EXPECT_EQ(sig_kernel_ignore(s), cls[s] == IGN) << s;
		EXPECT_EQ(sig_kernel_coredump(s), cls[s] == CORE || cls[s] == SYNC_CORE) << s;
		EXPECT_EQ(sig_synchronous(s), cls[s] == SYNC_CORE) << s;
	}
	for (int s = SIGRTMIN; s <= NSIGNALS; s++)
		EXPECT_FALSE(sig_kernel_only(s) || sig_kernel_stop(s) || sig_kernel_ignore(s) ||
			     sig_kernel_coredump(s) || sig_synchronous(s)) << s;
}

TEST(SignalSet, NextSignalTakesSynchronousFirstThenLowest)
{
	struct {
		std::initializer_list<int> pending;
		std::initializer_list<int> blocked;
		int next;
	} const cases[] = {
		{ { SIGINT, SIGSEGV }, {}, SIGSEGV },		// a fault before a lower number
		{ { SIGHUP, SIGUSR1 }, {}, SIGHUP },
		{ { SIGSEGV, SIGHUP }, { SIGSEGV }, SIGHUP },	// blocked ones are skipped
		{ { 40, SIGRTMIN }, {}, SIGRTMIN },		// word 0 before word 1
		{ { 40, 128 }, { 40 }, 128 },
		{ { SIGKILL }, { SIGKILL }, 0 },
	};
	for (const auto &c : cases) {
		sigpending p;
		sigset mask;
		sigemptyset(&p.signal);
		sigemptyset(&mask);
		for (int s : c.pending)
			sigaddset(&p.signal, s);
		for (int s : c.blocked)
			sigaddset(&mask, s);
		EXPECT_EQ(next_signal(&p, &mask), c.next);
	}
}

TEST(SignalSet, LayoutClasses)
{
	struct {
		int sig;
		int code;
		int layout;
		bool known;
	} const cases[] = {
		{ SIGUSR1, SI_USER, SIL_KILL, true },
		{ SIGUSR1, SI_KERNEL, SIL_KILL, true },
		{ SIGUSR1, SI_QUEUE, SIL_RT, true },
		{ SIGUSR1, SI_TKILL, SIL_RT, true },
		{ SIGALRM, SI_TIMER, SIL_TIMER, true },
		{ SIGIO, SI_SIGIO, SIL_POLL, true },
		{ SIGSEGV, SEGV_MAPERR, SIL_FAULT, true },
		{ SIGSEGV, SEGV_BNDERR, SIL_FAULT_BNDERR, true },
		{ SIGSEGV, SEGV_PKUERR, SIL_FAULT_PKUERR, true },
		{ SIGSEGV, NSIGSEGV + 1, SIL_KILL, false },	// beyond the row: no rule reads it
		{ SIGBUS, BUS_MCEERR_AR, SIL_FAULT_MCEERR, true },
		{ SIGTRAP, TRAP_PERF, SIL_FAULT_PERF_EVENT, true },
		{ SIGEMT, 2, SIL_POLL, false },			// beyond SIGEMT's single code
		{ SIGCHLD, CLD_KILLED, SIL_CHLD, true },
		{ SIGSYS, SYS_SECCOMP, SIL_SYS, true },
		{ SIGUSR1, 3, SIL_POLL, true },			// no row: poll up to 6
		{ SIGUSR1, 7, SIL_KILL, false },
		{ 40, 1, SIL_POLL, true },
		{ SIGUSR1, -8, SIL_RT, false },
		{ SIGUSR1, SI_ASYNCNL, SIL_RT, true },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(siginfo_layout(c.sig, c.code), c.layout) << c.sig << "/" << c.code;
		EXPECT_EQ(known_siginfo_layout(c.sig, c.code), c.known) << c.sig << "/" << c.code;
	}
}

// ---- Generation ----

TEST_F(Signal, IgnoreRules)
{
	struct {
		const char *what;
		int sig;
		u32 handler;
		bool blocked;
		bool unkillable;	// a namespace init
		int tgid;
		siginfo *info;
		bool recorded;
	} const cases[] = {
		{ "default terminate", SIGTERM, SIG_DFL, false, false, 10, SENDER_NOINFO, true },
		{ "handler ignore", SIGTERM, SIG_IGN, false, false, 10, SENDER_NOINFO, false },
		{ "ignored but blocked", SIGTERM, SIG_IGN, true, false, 10, SENDER_NOINFO, true },
		{ "default-ignored class", SIGCHLD, SIG_DFL, false, false, 10, SENDER_NOINFO, false },
		{ "default-ignored, caught", SIGCHLD, 0x400000, false, false, 10, SENDER_NOINFO, true },
		{ "real-time default", 40, SIG_DFL, false, false, 10, SENDER_NOINFO, true },
		{ "init and SIGKILL", SIGKILL, SIG_DFL, false, true, 1, SENDER_KERNEL, false },
		{ "init and a caught signal", SIGTERM, 0x400000, false, true, 1, SENDER_NOINFO, true },
		{ "namespace init, user kill", SIGKILL, SIG_DFL, false, true, 10, SENDER_NOINFO, false },
		{ "namespace init, kernel kill", SIGKILL, SIG_DFL, false, true, 10, SENDER_KERNEL, true },
		{ "namespace init, kernel term", SIGTERM, SIG_DFL, false, true, 10, SENDER_KERNEL, false },
	};
	for (const auto &c : cases) {
		Process p(1, c.tgid);
		become(p[0]);
		p.set_handler(c.sig, c.handler);
		if (c.blocked)
			sigaddset(&p[0]->blocked, c.sig);
		if (c.unkillable)
			p.sig.flags |= SIGSTATE_UNKILLABLE;
		EXPECT_EQ(p.send(c.sig, c.info), 0) << c.what;
		EXPECT_EQ(group_pending(p, c.sig) || sigismember(&p[0]->pending.signal, SIGKILL), c.recorded) << c.what;
	}
}

TEST_F(Signal, ThreadChosenForAProcessSignal)
{
	struct {
		const char *what;
		u32 blocked_by;		// bit i: thread i blocks SIGUSR1
		u32 pending_flag;	// bit i: thread i already has work pending
		u32 on_cpu;		// bit i: thread i runs right now
		int next_target;	// where the search starts
		int woken;		// -1: none
	} const cases[] = {
		{ "the addressed thread takes it", 0, 0, 0, 0, 0 },
		{ "blocked by the first", 0b0001, 0, 0, 0, 1 },
		{ "search starts at the hint", 0b0001, 0, 0, 2, 2 },
		{ "busy threads are passed over", 0b0001, 0b0010, 0, 1, 2 },
		{ "unless they run now", 0b0001, 0b0010, 0b0010, 1, 1 },
		{ "search wraps to the leader's side", 0b0101, 0, 0, 2, 1 },
		{ "everybody blocks it", 0b0111, 0, 0, 0, -1 },
	};
	for (const auto &c : cases) {
		Process p(3);
		become(p[0]);
		p.set_handler(SIGUSR1, 0x400000);
		for (int i = 0; i < 3; i++) {
			if (c.blocked_by & (1u << i))
				sigaddset(&p[i]->blocked, SIGUSR1);
			if (c.pending_flag & (1u << i))
				task_thread_info(p[i])->flags |= WORK_SIGPENDING;
			running[p[i]->tid] = c.on_cpu & (1u << i);
		}
		p.sig.next_target_thread = p[c.next_target];
		ASSERT_EQ(p.send(SIGUSR1), 0);
		EXPECT_TRUE(group_pending(p, SIGUSR1)) << c.what;
		for (int i = 0; i < 3; i++) {
			bool woken = (p[i]->state == TS_RUNNING);
			EXPECT_EQ(woken, i == c.woken) << c.what << ": thread " << i;
			if (i == c.woken && i != 0)
				EXPECT_EQ(p.sig.next_target_thread, p[i]) << c.what;
		}
	}
}

TEST_F(Signal, ThreadDirectedSignalWaitsForItsThread)
{
	Process p(2);
	become(p[0]);
	p.set_handler(SIGUSR1, 0x400000);
	sigaddset(&p[1]->blocked, SIGUSR1);
	ASSERT_EQ(p.send(SIGUSR1, SENDER_NOINFO, PIDKIND_PID, 1), 0);
	EXPECT_TRUE(sigismember(&p[1]->pending.signal, SIGUSR1));
	EXPECT_FALSE(group_pending(p, SIGUSR1));
	EXPECT_EQ(p[0]->state, TS_INTERRUPTIBLE);
	EXPECT_EQ(p[1]->state, TS_INTERRUPTIBLE);
}

TEST_F(Signal, FatalSignalKillsEveryThreadAtOnce)
{
	Process p(3);
	become(p[0]);
	sigaddset(&p[0]->blocked, SIGTERM);
	ASSERT_EQ(p.send(SIGTERM), 0);
	EXPECT_EQ(p.sig.flags, SIGSTATE_GROUP_EXIT);
	EXPECT_EQ(p.sig.group_exit_value, SIGTERM);
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(sigismember(&p[i]->pending.signal, SIGKILL)) << i;
		EXPECT_EQ(p[i]->state, TS_RUNNING) << i;
	}
	// Dying: everything else is dropped.
	ASSERT_EQ(p.send(SIGUSR2), 0);
	EXPECT_FALSE(group_pending(p, SIGUSR2));
}

TEST_F(Signal, CoreSignalLeavesTheKillToItsDequeuer)
{
	Process p(2);
	become(p[0]);
	ASSERT_EQ(p.send(SIGQUIT), 0);
	EXPECT_EQ(p.sig.flags, 0u);
	EXPECT_FALSE(sigismember(&p[1]->pending.signal, SIGKILL));
	EXPECT_TRUE(group_pending(p, SIGQUIT));
}

TEST_F(Signal, StopAndContinueCancelEachOther)
{
	Process p(1);
	become(p[0]);
	p.set_handler(SIGCONT, 0x400000);
	p.set_handler(SIGTSTP, 0x400000);
	ASSERT_EQ(p.send(SIGCONT), 0);
	ASSERT_EQ(p.send(SIGTSTP), 0);
	EXPECT_FALSE(group_pending(p, SIGCONT));
	EXPECT_EQ(queued(&p.sig.group_pending, SIGCONT), 0);
	ASSERT_EQ(p.send(SIGCONT), 0);
	EXPECT_FALSE(group_pending(p, SIGTSTP));
	EXPECT_TRUE(group_pending(p, SIGCONT));
}

TEST_F(Signal, OrdinarySignalsQueueOnceRealTimeOnesEveryTime)
{
	Process p(1);
	become(p[0]);
	sigaddset(&p[0]->blocked, SIGUSR1);
	sigaddset(&p[0]->blocked, 40);
	siginfo first = queue_info(SIGUSR1, SI_QUEUE, 111), second = queue_info(SIGUSR1, SI_QUEUE, 222);
	ASSERT_EQ(p.send(SIGUSR1, &first), 0);
	ASSERT_EQ(p.send(SIGUSR1, &second), 0);
	EXPECT_EQ(queued(&p.sig.group_pending, SIGUSR1), 1);
	for (int pid = 1; pid <= 3; pid++) {
		siginfo rt = queue_info(40, SI_QUEUE, pid);
		ASSERT_EQ(p.send(40, &rt), 0);
	}
	EXPECT_EQ(queued(&p.sig.group_pending, 40), 3);

	// Taken in sending order; the number stays pending until the last one.
	sigset none;
	sigemptyset(&none);
	siginfo info;
	int type;
	spin_lock_irq(&p.hand.handler_lock);
	EXPECT_EQ(dequeue_signal(&none, &info, &type), SIGUSR1);
	EXPECT_EQ(info.fields.kill.pid, 111);
	EXPECT_EQ(type, PIDKIND_TGID);
	for (int pid = 1; pid <= 3; pid++) {
		EXPECT_TRUE(group_pending(p, 40));
		EXPECT_EQ(dequeue_signal(&none, &info, &type), 40);
		EXPECT_EQ(info.fields.kill.pid, pid);
	}
	EXPECT_FALSE(group_pending(p, 40));
	EXPECT_EQ(dequeue_signal(&none, &info, &type), 0);
	spin_unlock_irq(&p.hand.handler_lock);
}

TEST_F(Signal, QueueLimitDropsRecordsNotSignals)
{
	Process p(1);
	become(p[0]);
	sigaddset(&p[0]->blocked, 40);
	sigaddset(&p[0]->blocked, 41);
	sigpending_limit = 0;
	// A queued real-time signal must keep its record: refused.
	siginfo rt = queue_info(40, SI_QUEUE, 7);
	EXPECT_EQ(p.send(40, &rt), -EAGAIN);
	EXPECT_FALSE(group_pending(p, 40));
	// One from kill arrives without one.
	EXPECT_EQ(p.send(41), 0);
	EXPECT_TRUE(group_pending(p, 41));
	EXPECT_EQ(queued(&p.sig.group_pending, 41), 0);
	// Ordinary signals from users and the kernel always get a record.
	sigaddset(&p[0]->blocked, SIGUSR1);
	EXPECT_EQ(p.send(SIGUSR1), 0);
	EXPECT_EQ(queued(&p.sig.group_pending, SIGUSR1), 1);

	sigset none;
	sigemptyset(&none);
	siginfo info;
	int type;
	spin_lock_irq(&p.hand.handler_lock);
	EXPECT_EQ(dequeue_signal(&none, &info, &type), SIGUSR1);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(info.fields.kill.pid, 10);
	EXPECT_EQ(info.fields.kill.uid, 1000u);
	EXPECT_EQ(dequeue_signal(&none, &info, &type), 41);
	EXPECT_EQ(info.si_code, SI_USER);
	EXPECT_EQ(info.fields.kill.pid, 0);
	spin_unlock_irq(&p.hand.handler_lock);
}

TEST_F(Signal, ExitingThreadGetsNoThreadSignals)
{
	Process p(2);
	become(p[0]);
	p.set_handler(SIGUSR1, 0x400000);
	p[1]->flags |= TASK_EXITING;
	EXPECT_EQ(p.send(SIGUSR1, SENDER_NOINFO, PIDKIND_PID, 1), 0);
	EXPECT_FALSE(sigismember(&p[1]->pending.signal, SIGUSR1));
	EXPECT_EQ(p.send(SIGUSR1, SENDER_NOINFO, PIDKIND_TGID, 1), 0);
	EXPECT_TRUE(group_pending(p, SIGUSR1));
}

// ---- Delivery and actions ----

TEST_F(Signal, GetSignalRunsHandlersAndSkipsIgnoredAndDefaultIgnored)
{
	Process p(1);
	become(p[0]);
	p.set_handler(SIGUSR1, 0x400100, SA_RESETHAND | SA_SIGINFO);
	p.set_handler(SIGUSR2, SIG_IGN);
	sigaddset(&p[0]->blocked, SIGUSR2);
	ASSERT_EQ(p.send(SIGUSR2), 0);			// kept while blocked
	ASSERT_EQ(p.send(SIGWINCH), 0);
	p.set_handler(SIGWINCH, 0x400000);		// caught after it was dropped
	sigdelset(&p[0]->blocked, SIGUSR2);
	ASSERT_EQ(p.send(SIGUSR1), 0);
	recalc_sigpending();

	signal_delivery ksig;
	ASSERT_TRUE(get_signal(&ksig));
	EXPECT_EQ(ksig.sig, SIGUSR1);
	EXPECT_EQ(ksig.ka.sa_handler, 0x400100u);
	EXPECT_EQ(ksig.info.si_code, SI_USER);
	// Reset on delivery.
	EXPECT_EQ(p.hand.action[SIGUSR1 - 1].sa_handler, SIG_DFL);
	EXPECT_FALSE(get_signal(&ksig));
	EXPECT_FALSE(sigpending_flag(p[0]));
}

TEST_F(Signal, GetSignalDiscardsDefaultStops)
{
	Process p(1);
	become(p[0]);
	ASSERT_EQ(p.send(SIGTSTP), 0);
	recalc_sigpending();
	signal_delivery ksig;
	EXPECT_FALSE(get_signal(&ksig));
	EXPECT_FALSE(group_pending(p, SIGTSTP));
}

TEST_F(Signal, FaultSignalIsTakenBeforeOthers)
{
	Process p(1);
	become(p[0]);
	p.set_handler(SIGHUP, 0x400000);
	p.set_handler(SIGSEGV, 0x400200);
	ASSERT_EQ(p.send(SIGHUP, SENDER_NOINFO, PIDKIND_PID), 0);
	force_sig_fault(SIGSEGV, SEGV_ACCERR, reinterpret_cast<void __user *>(0x1234));
	signal_delivery ksig;
	ASSERT_TRUE(get_signal(&ksig));
	EXPECT_EQ(ksig.sig, SIGSEGV);
	EXPECT_EQ(ksig.info.si_code, SEGV_ACCERR);
	EXPECT_EQ(ksig.info.fields.fault.addr, 0x1234u);
	ASSERT_TRUE(get_signal(&ksig));
	EXPECT_EQ(ksig.sig, SIGHUP);
}

TEST_F(Signal, ForcedSignalUnblocksAndResetsTheAction)
{
	struct {
		u32 handler;
		bool blocked;
		int mode;
		u32 handler_after;
		bool immutable;
	} const cases[] = {
		{ 0x400000, false, FORCE_KEEP_HANDLER, 0x400000, false },
		{ 0x400000, true, FORCE_KEEP_HANDLER, SIG_DFL, false },
		{ SIG_IGN, false, FORCE_KEEP_HANDLER, SIG_DFL, false },
		{ 0x400000, false, FORCE_DEFAULT_HANDLER, SIG_DFL, false },
		{ 0x400000, false, FORCE_EXIT, SIG_DFL, true },
	};
	for (const auto &c : cases) {
		Process p(1);
		become(p[0]);
		p.set_handler(SIGSEGV, c.handler);
		if (c.blocked)
			sigaddset(&p[0]->blocked, SIGSEGV);
		siginfo info = queue_info(SIGSEGV, SEGV_MAPERR);
		EXPECT_EQ(force_sig_info_to_task(&info, p[0], c.mode), 0);
		EXPECT_EQ(p.hand.action[SIGSEGV - 1].sa_handler, c.handler_after);
		EXPECT_EQ(!!(p.hand.action[SIGSEGV - 1].sa_flags & ACTION_IMMUTABLE), c.immutable);
		EXPECT_FALSE(sigismember(&p[0]->blocked, SIGSEGV));
		EXPECT_TRUE(sigismember(&p[0]->pending.signal, SIGSEGV));
		EXPECT_TRUE(sigpending_flag(p[0]));
		if (c.immutable) {
			sigaction act = {};
			EXPECT_EQ(do_sigaction(SIGSEGV, &act, nullptr), -EINVAL);
		}
	}
}

TEST_F(Signal, SigactionRules)
{
	Process p(2);
	become(p[0]);
	sigaction act = {}, old;
	act.sa_handler = 0x400000;
	act.sa_flags = SA_SIGINFO | SA_UNSUPPORTED | 0x2;
	sigaddset(&act.sa_mask, SIGKILL);
	sigaddset(&act.sa_mask, SIGSTOP);
	sigaddset(&act.sa_mask, SIGINT);
	EXPECT_EQ(do_sigaction(SIGKILL, &act, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(SIGSTOP, &act, nullptr), -EINVAL);
	EXPECT_EQ(do_sigaction(0, nullptr, &old), -EINVAL);
	EXPECT_EQ(do_sigaction(NSIGNALS + 1, nullptr, &old), -EINVAL);
	EXPECT_EQ(do_sigaction(SIGKILL, nullptr, &old), 0);
	EXPECT_EQ(do_sigaction(SIGUSR1, &act, nullptr), 0);
	EXPECT_EQ(do_sigaction(SIGUSR1, nullptr, &old), 0);
	EXPECT_EQ(old.sa_flags, SA_SIGINFO);		// unknown bits are dropped
	EXPECT_EQ(old.sa_handler, 0x400000u);
	EXPECT_FALSE(sigismember(&old.sa_mask, SIGKILL) || sigismember(&old.sa_mask, SIGSTOP));
	EXPECT_TRUE(sigismember(&old.sa_mask, SIGINT));

	// A signal that becomes ignored is discarded, even while blocked, from
	// every thread and from the process.
	for (int i = 0; i < 2; i++)
		sigaddset(&p[i]->blocked, SIGCHLD);
	p.set_handler(SIGCHLD, 0x400000);
	ASSERT_EQ(p.send(SIGCHLD), 0);
	ASSERT_EQ(p.send(SIGCHLD, SENDER_NOINFO, PIDKIND_PID, 1), 0);
	sigaction dfl = {};
	EXPECT_EQ(do_sigaction(SIGCHLD, &dfl, nullptr), 0);
	EXPECT_FALSE(group_pending(p, SIGCHLD));
	EXPECT_FALSE(sigismember(&p[1]->pending.signal, SIGCHLD));
	EXPECT_EQ(queued(&p[1]->pending, SIGCHLD), 0);
}

TEST_F(Signal, HandlerFrameBookkeeping)
{
	Process p(1);
	become(p[0]);
	signal_delivery ksig = {};
	ksig.sig = SIGUSR1;
	sigaddset(&ksig.ka.sa_mask, SIGINT);
	sigaddset(&ksig.ka.sa_mask, SIGKILL);
	task_thread_info(p[0])->flags |= WORK_RESTORE_SIGMASK;
	p[0]->altstack_base = 0x1000;
	p[0]->altstack_size = 0x4000;
	p[0]->altstack_flags = SS_AUTODISARM;
	signal_setup_done(0, &ksig, 0);
	EXPECT_TRUE(sigismember(&p[0]->blocked, SIGINT));
	EXPECT_TRUE(sigismember(&p[0]->blocked, SIGUSR1));
	EXPECT_FALSE(sigismember(&p[0]->blocked, SIGKILL));
	EXPECT_FALSE(task_thread_info(p[0])->flags & WORK_RESTORE_SIGMASK);
	EXPECT_EQ(p[0]->altstack_size, 0u);
	EXPECT_EQ(p[0]->altstack_flags, static_cast<unsigned int>(SS_DISABLE));

	sigemptyset(&p[0]->blocked);
	ksig.ka.sa_flags = SA_NODEFER;
	signal_setup_done(0, &ksig, 0);
	EXPECT_FALSE(sigismember(&p[0]->blocked, SIGUSR1));

	// A frame that could not be written: SIGSEGV, and a second time it kills.
	p.set_handler(SIGSEGV, 0x400000);
	signal_setup_done(1, &ksig, 0);
	EXPECT_TRUE(sigismember(&p[0]->pending.signal, SIGSEGV));
	EXPECT_EQ(p.hand.action[SIGSEGV - 1].sa_handler, 0x400000u);
	ksig.sig = SIGSEGV;
	signal_setup_done(1, &ksig, 0);
	EXPECT_EQ(p.hand.action[SIGSEGV - 1].sa_handler, SIG_DFL);
}

TEST_F(Signal, BlockingHandsProcessSignalsToOtherThreads)
{
	Process p(2);
	become(p[0]);
	p.set_handler(SIGUSR1, 0x400000);
	ASSERT_EQ(p.send(SIGUSR1), 0);
	ASSERT_TRUE(sigpending_flag(p[0]));
	EXPECT_FALSE(sigpending_flag(p[1]));
	sigset block;
	siginitset(&block, sigmask(SIGUSR1));
	EXPECT_EQ(sigprocmask(SIG_BLOCK, &block, nullptr), 0);
	EXPECT_FALSE(sigpending_flag(p[0]));
	EXPECT_TRUE(sigpending_flag(p[1]));
	EXPECT_EQ(sigprocmask(4, &block, nullptr), -EINVAL);
}

TEST_F(Signal, MaskCallsKeepKillAndStopUnblocked)
{
	Process p(1);
	become(p[0]);
	sigset all;
	sigfillset(&all);
	EXPECT_EQ(sys_rt_sigprocmask(SIG_SETMASK, &all, nullptr, sizeof(sigset)), 0);
	EXPECT_FALSE(sigismember(&p[0]->blocked, SIGKILL) || sigismember(&p[0]->blocked, SIGSTOP));
	EXPECT_TRUE(sigismember(&p[0]->blocked, 128));
	sigset old;
	EXPECT_EQ(sys_rt_sigprocmask(4, &all, &old, sizeof(sigset)), -EINVAL);
	EXPECT_EQ(sys_rt_sigprocmask(SIG_BLOCK, nullptr, &old, 8), -EINVAL);
	u32 word = ~0u, oword = 0;
	EXPECT_EQ(sys_sigprocmask(SIG_UNBLOCK, &word, &oword), 0);
	EXPECT_EQ(oword, ~SIG_KERNEL_ONLY_MASK);
	EXPECT_EQ(p[0]->blocked.sig[0], 0u);
	EXPECT_TRUE(sigismember(&p[0]->blocked, 128));	// the old call keeps words 1-3
}

TEST_F(Signal, PendingCallsReportBlockedPendingOnly)
{
	Process p(1);
	become(p[0]);
	p.set_handler(SIGUSR1, 0x400000);
	p.set_handler(40, 0x400000);
	sigaddset(&p[0]->blocked, 40);
	ASSERT_EQ(p.send(40), 0);
	ASSERT_EQ(p.send(SIGUSR1), 0);
	sigset set;
	EXPECT_EQ(sys_rt_sigpending(&set, sizeof(set)), 0);
	EXPECT_TRUE(sigismember(&set, 40));
	EXPECT_FALSE(sigismember(&set, SIGUSR1));
	EXPECT_EQ(sys_rt_sigpending(&set, sizeof(set) + 1), -EINVAL);
}

TEST_F(Signal, AlternateStack)
{
	Process p(1);
	become(p[0]);
	pt_regs *regs = current_pt_regs();
	regs->regs[29] = 0x7fff0000;
	sigaltstack_record ss = { 0x10000, MINSIGSTKSZ - 1, 0 }, old;
	EXPECT_EQ(sys_sigaltstack(&ss, nullptr), -ENOMEM);
	ss.ss_flags = 5;
	ss.ss_size = MINSIGSTKSZ;
	EXPECT_EQ(sys_sigaltstack(&ss, nullptr), -EINVAL);
	ss.ss_flags = 0;
	EXPECT_EQ(sys_sigaltstack(&ss, nullptr), 0);
	EXPECT_EQ(sys_sigaltstack(nullptr, &old), 0);
	EXPECT_EQ(old.ss_sp, 0x10000u);
	EXPECT_EQ(old.ss_size, MINSIGSTKSZ);
	EXPECT_EQ(old.ss_flags, 0);

	// Running on it: reported, and it cannot be changed.
	regs->regs[29] = 0x10000 + 100;
	EXPECT_EQ(sys_sigaltstack(nullptr, &old), 0);
	EXPECT_EQ(old.ss_flags, SS_ONSTACK);
	ss.ss_flags = SS_DISABLE;
	EXPECT_EQ(sys_sigaltstack(&ss, nullptr), -EPERM);

	regs->regs[29] = 0x7fff0000;
	ss.ss_size = 0;
	EXPECT_EQ(sys_sigaltstack(&ss, nullptr), 0);
	EXPECT_EQ(sys_sigaltstack(nullptr, &old), 0);
	EXPECT_EQ(old.ss_flags, SS_DISABLE);
	EXPECT_EQ(old.ss_sp, 0u);
}

TEST_F(Signal, UserRecordsFromUserSpace)
{
	Process p(1);
	become(p[0]);
	user_siginfo u = {};
	siginfo info;
	u.info.si_signo = 40;
	u.info.si_code = 7;		// no rule knows this layout
	EXPECT_EQ(copy_siginfo_from_user(&info, &u), 0);
	u.zero[50] = 1;
	EXPECT_EQ(copy_siginfo_from_user(&info, &u), -E2BIG);
	u.info.si_code = SI_QUEUE;	// known: the tail is not read
	EXPECT_EQ(copy_siginfo_from_user(&info, &u), 0);

	// Out: 32 bytes, then zeros.
	memset(&u, 0xff, sizeof(u));
	info = queue_info(SIGUSR1, SI_QUEUE, 5);
	EXPECT_EQ(copy_siginfo_to_user(&u, &info), 0);
	EXPECT_EQ(u.info.fields.kill.pid, 5);
	for (u8 b : u.zero)
		ASSERT_EQ(b, 0);
}

TEST_F(Signal, QueueInfoFromOthersMayNotPoseAsKill)
{
	Process p(1);
	become(p[0]);
	user_siginfo u = {};
	u.info.si_code = SI_USER;
	EXPECT_EQ(sys_rt_sigqueueinfo(99, SIGUSR1, &u), -EPERM);
	EXPECT_EQ(sys_rt_tgsigqueueinfo(99, 99, SIGUSR1, &u), -EPERM);
	u.info.si_code = SI_QUEUE;
	EXPECT_EQ(sys_rt_tgsigqueueinfo(0, 99, SIGUSR1, &u), -EINVAL);
	EXPECT_EQ(sys_tkill(0, SIGUSR1), -EINVAL);
	EXPECT_EQ(sys_tgkill(1, -1, SIGUSR1), -EINVAL);
}

TEST_F(Signal, ParentNotificationCodes)
{
	Process parent(1, 20), child(1, 30);
	child[0]->parent = parent[0];
	child[0]->birth_parent = parent[0];
	become(child[0]);
	parent.set_handler(SIGCHLD, 0x400000);
	sigaddset(&parent[0]->blocked, SIGCHLD);
	struct {
		int exit_value;
		int code;
		int status;
	} const cases[] = { { 3 << 8, CLD_EXITED, 3 }, { SIGKILL, CLD_KILLED, SIGKILL }, { SIGSEGV | 0x80, CLD_DUMPED, SIGSEGV } };
	for (const auto &c : cases) {
		child[0]->exit_value = c.exit_value;
		EXPECT_FALSE(do_notify_parent(child[0], SIGCHLD));
		sigset none;
		sigemptyset(&none);
		siginfo info;
		int type;
		become(parent[0]);
		spin_lock_irq(&parent.hand.handler_lock);
		EXPECT_EQ(dequeue_signal(&none, &info, &type), SIGCHLD);
		spin_unlock_irq(&parent.hand.handler_lock);
		become(child[0]);
		EXPECT_EQ(info.si_code, c.code);
		EXPECT_EQ(info.fields.kill.pid, 30);
		EXPECT_EQ(info.fields.kill.chld.status, c.status);
	}
	EXPECT_EQ(parent_wakeups, 3);

	// A parent that ignores SIGCHLD gets nothing and reaps at once; with
	// SA_NOCLDWAIT it reaps at once but still gets the signal.
	parent.set_handler(SIGCHLD, SIG_IGN);
	EXPECT_TRUE(do_notify_parent(child[0], SIGCHLD));
	EXPECT_FALSE(group_pending(parent, SIGCHLD));
	parent.set_handler(SIGCHLD, 0x400000, SA_NOCLDWAIT);
	EXPECT_TRUE(do_notify_parent(child[0], SIGCHLD));
	EXPECT_TRUE(group_pending(parent, SIGCHLD));
}

}
