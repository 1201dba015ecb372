// Signals as a program sees them: who sent a signal, interrupted and
// restarted calls, one-shot and re-entrant handlers, suspending for a signal,
// how ordinary and real-time signals queue, forced fault signals, SIGKILL,
// and the rules of the action, mask, pending, queueing and waiting calls.
// Cases whose outcome is a killed process run in a child (init cannot be
// killed).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_helpers.h"

namespace {

struct user_timespec {
	int64_t tv_sec;
	int64_t tv_nsec;
};

struct sigset {
	uint32_t w[4] = {};
	sigset &add(int sig)
	{
		w[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
		return *this;
	}
	bool has(int sig) const { return w[(sig - 1) / 32] & (1u << ((sig - 1) % 32)); }
};

long set_action(int sig, uintptr_t handler, unsigned int flags = 0, const sigset &mask = {})
{
	user_sigaction act = {};
	act.sa_flags = flags;
	act.sa_handler = handler;
	memcpy(act.sa_mask, mask.w, sizeof(act.sa_mask));
	return sc_rt_sigaction(sig, &act, nullptr, 16);
}

template <typename F> long set_handler(int sig, F *fn, unsigned int flags = 0)
{
	return set_action(sig, reinterpret_cast<uintptr_t>(fn), flags);
}

long mask(int how, const sigset &set, sigset *old = nullptr)
{
	return sc_rt_sigprocmask(how, set.w, old ? old->w : nullptr, 16);
}

sigset blocked_now()
{
	sigset now;
	sc_rt_sigprocmask(SIG_BLOCK, nullptr, now.w, 16);
	return now;
}

// Every test starts from no handlers and nothing blocked.
void reset()
{
	static const int used[] = { SIGINT, SIGSEGV, SIGUSR1, SIGUSR2, SIGCHLD, SIGRTMIN + 2, SIGRTMIN + 5 };
	for (int sig : used)
		set_action(sig, SIG_DFL);
	sigset none;
	mask(SIG_SETMASK, none);
}

void yield_a_while()
{
	for (int i = 0; i < 50; i++)
		sc_sched_yield();
}

// ---- Senders ----------------------------------------------------------------

volatile int hits;
user_siginfo last_info;

void count(int) { hits = hits + 1; }

void record_info(int, user_siginfo *info, void *)
{
	last_info = *info;
	hits = hits + 1;
}

TEST(Signals, SigInfoHandlerSeesTheSender)
{
	reset();
	ASSERT_EQ(set_handler(SIGUSR1, record_info, SA_SIGINFO), 0);
	ASSERT_EQ(mask(SIG_BLOCK, sigset().add(SIGUSR1)), 0);
	long pid = sc_fork();
	if (pid == 0)
		_exit(sc_kill(sc_getppid(), SIGUSR1) ? 1 : 0);
	ASSERT_GT(pid, 0);
	ASSERT_EQ(child_status(pid), 0);
	hits = 0;
	memset(&last_info, 0, sizeof(last_info));
	ASSERT_EQ(mask(SIG_UNBLOCK, sigset().add(SIGUSR1)), 0);
	ASSERT_EQ(hits, 1);
	EXPECT_EQ(last_info.si_signo, SIGUSR1);
	EXPECT_EQ(last_info.si_code, SI_USER);
	EXPECT_EQ(last_info.si_pid, pid);
	// Without credentials every process runs as root.
	long uid = sc_getuid();
	EXPECT_EQ(last_info.si_uid, static_cast<uint32_t>(uid < 0 ? 0 : uid));
}

// ---- Interrupted calls --------------------------------------------------------

volatile int waiting;		// set just before the wait call
volatile int hit_while_waiting;

void note_hit(int)
{
	hits = hits + 1;
	hit_while_waiting = waiting;
}

// A child that signals its parent while the parent waits for it, then exits 7.
// Returns wait4's result in the parent and stores the child's pid.
long wait_interrupted_by_child(long *child)
{
	hits = 0;
	hit_while_waiting = 0;
	waiting = 0;
	long pid = sc_fork();
	if (pid == 0) {
		yield_a_while();
		sc_kill(sc_getppid(), SIGUSR1);
		yield_a_while();
		_exit(7);
	}
	*child = pid;
	int status = -1;
	waiting = 1;
	long ret = sc_wait4(pid, &status, 0, nullptr);
	waiting = 0;
	if (ret == pid && status != 7 << 8)
		return -1000;
	return ret;
}

TEST(Signals, RestartableWaitIsReissuedOthersFailWithEintr)
{
	reset();
	// The signal may land before the call starts; then the round is tried again.
	bool seen_restart = false, seen_eintr = false;
	for (int round = 0; round < 10 && !(seen_restart && seen_eintr); round++) {
		long child;
		if (!seen_restart) {
			ASSERT_EQ(set_handler(SIGUSR1, note_hit, SA_RESTART), 0);
			long ret = wait_interrupted_by_child(&child);
			ASSERT_EQ(hits, 1);
			ASSERT_EQ(ret, child) << "a restarted wait4 reaps the child";
			seen_restart = hit_while_waiting;
		} else {
			ASSERT_EQ(set_handler(SIGUSR1, note_hit, 0), 0);
			long ret = wait_interrupted_by_child(&child);
			ASSERT_EQ(hits, 1);
			if (ret == -EINTR) {
				seen_eintr = true;
				EXPECT_EQ(child_status(child), 7 << 8);
			} else {
				ASSERT_EQ(ret, child);
				ASSERT_FALSE(hit_while_waiting) << "a wait4 interrupted without SA_RESTART must fail";
			}
		}
	}
	EXPECT_TRUE(seen_restart);
	EXPECT_TRUE(seen_eintr);
}

// ---- Handler flags ------------------------------------------------------------

TEST(Signals, ResetHandRunsTheHandlerOnce)
{
	reset();
	ASSERT_EQ(set_handler(SIGUSR1, count, SA_RESETHAND), 0);
	hits = 0;
	ASSERT_EQ(sc_kill(sc_getpid(), SIGUSR1), 0);
	EXPECT_EQ(hits, 1);
	user_sigaction old;
	ASSERT_EQ(sc_rt_sigaction(SIGUSR1, nullptr, &old, 16), 0);
	EXPECT_EQ(old.sa_handler, SIG_DFL);
	// The second one takes the default action.
	EXPECT_EQ(in_child([] {
			  set_handler(SIGUSR1, count, SA_RESETHAND);
			  sc_kill(sc_getpid(), SIGUSR1);
			  sc_kill(sc_getpid(), SIGUSR1);
		  }),
		  SIGUSR1);
}

volatile int depth, max_depth, calls;
volatile int self_blocked;

void nest(int sig)
{
	depth = depth + 1;
	if (depth > max_depth)
		max_depth = depth;
	self_blocked = blocked_now().has(sig);
	calls = calls + 1;
	if (calls == 1)
		sc_kill(sc_getpid(), sig);
	depth = depth - 1;
}

TEST(Signals, NoDeferLetsAHandlerInterruptItself)
{
	reset();
	struct {
		unsigned int flags;
		int max_depth;
		int blocked;
	} const cases[] = { { 0, 1, 1 }, { SA_NODEFER, 2, 0 } };
	for (const auto &c : cases) {
		ASSERT_EQ(set_handler(SIGUSR2, nest, c.flags), 0);
		depth = 0;
		max_depth = 0;
		calls = 0;
		ASSERT_EQ(sc_kill(sc_getpid(), SIGUSR2), 0);
		EXPECT_EQ(calls, 2) << c.flags;
		EXPECT_EQ(max_depth, c.max_depth) << c.flags;
		EXPECT_EQ(self_blocked, c.blocked) << c.flags;
		// Without SA_NODEFER the nested one waited for the first to return.
		EXPECT_EQ(depth, 0);
		EXPECT_FALSE(blocked_now().has(SIGUSR2));
	}
}

TEST(Signals, SuspendRunsTheHandlerAndRestoresTheMask)
{
	reset();
	ASSERT_EQ(set_handler(SIGUSR1, count, 0), 0);
	ASSERT_EQ(mask(SIG_BLOCK, sigset().add(SIGUSR1)), 0);
	ASSERT_EQ(sc_kill(sc_getpid(), SIGUSR1), 0);
	hits = 0;
	sigset during = sigset().add(SIGUSR2);
	EXPECT_EQ(sc_rt_sigsuspend(during.w, 16), -EINTR);
	EXPECT_EQ(hits, 1);
	sigset after = blocked_now();
	EXPECT_TRUE(after.has(SIGUSR1));
	EXPECT_FALSE(after.has(SIGUSR2));
	EXPECT_EQ(sc_rt_sigsuspend(during.w, 8), -EINVAL);
}

TEST(Signals, SuspendWakesForAnotherProcess)
{
	reset();
	ASSERT_EQ(set_handler(SIGUSR1, count, 0), 0);
	ASSERT_EQ(mask(SIG_BLOCK, sigset().add(SIGUSR1)), 0);
	hits = 0;
	long pid = sc_fork();
	if (pid == 0) {
		yield_a_while();
		_exit(sc_kill(sc_getppid(), SIGUSR1) ? 1 : 0);
	}
	ASSERT_GT(pid, 0);
	sigset none;
	EXPECT_EQ(sc_rt_sigsuspend(none.w, 16), -EINTR);
	EXPECT_EQ(hits, 1);
	EXPECT_EQ(child_status(pid), 0);
}

// ---- Queueing -----------------------------------------------------------------

int rt_values[8];
volatile int rt_count;

void record_rt(int sig, user_siginfo *info, void *)
{
	if (rt_count < 8)
		rt_values[rt_count] = (sig - SIGRTMIN) * 100 + info->si_value;
	rt_count = rt_count + 1;
}

long queue_self(int sig, int value)
{
	user_siginfo info = {};
	info.si_signo = sig;
	info.si_code = SI_QUEUE;
	info.si_pid = static_cast<int32_t>(sc_getpid());
	info.si_uid = static_cast<uint32_t>(sc_getuid());
	info.si_value = value;
	return sc_rt_sigqueueinfo(sc_getpid(), sig, &info);
}

TEST(Signals, OrdinarySignalsMergeRealTimeSignalsQueueInOrder)
{
	reset();
	ASSERT_EQ(set_handler(SIGUSR1, count, 0), 0);
	// Each handler blocks both numbers, so that the next signal waits for it
	// to return instead of running nested inside it.
	sigset rt = sigset().add(SIGRTMIN + 2).add(SIGRTMIN + 5);
	ASSERT_EQ(set_action(SIGRTMIN + 2, reinterpret_cast<uintptr_t>(record_rt), SA_SIGINFO, rt), 0);
	ASSERT_EQ(set_action(SIGRTMIN + 5, reinterpret_cast<uintptr_t>(record_rt), SA_SIGINFO, rt), 0);
	sigset set = sigset().add(SIGUSR1).add(SIGRTMIN + 2).add(SIGRTMIN + 5);
	ASSERT_EQ(mask(SIG_BLOCK, set), 0);
	hits = 0;
	rt_count = 0;
	ASSERT_EQ(sc_kill(sc_getpid(), SIGUSR1), 0);
	ASSERT_EQ(sc_kill(sc_getpid(), SIGUSR1), 0);
	ASSERT_EQ(queue_self(SIGRTMIN + 5, 1), 0);
	for (int v = 1; v <= 3; v++)
		ASSERT_EQ(queue_self(SIGRTMIN + 2, v), 0);
	ASSERT_EQ(mask(SIG_UNBLOCK, set), 0);
	EXPECT_EQ(hits, 1) << "two SIGUSR1 sent while blocked are delivered once";
	ASSERT_EQ(rt_count, 4);
	// Lowest number first, each number's signals in sending order.
	EXPECT_EQ(rt_values[0], 201);
	EXPECT_EQ(rt_values[1], 202);
	EXPECT_EQ(rt_values[2], 203);
	EXPECT_EQ(rt_values[3], 501);
}

TEST(Signals, QueuedRecordsFromOthersMayNotPoseAsKill)
{
	reset();
	user_siginfo info = {};
	info.si_code = SI_USER;
	long pid = sc_fork();
	if (pid == 0) {
		sigset none;
		sc_rt_sigsuspend(none.w, 16);
		_exit(0);
	}
	ASSERT_GT(pid, 0);
	EXPECT_EQ(sc_rt_sigqueueinfo(pid, SIGUSR1, &info), -EPERM);
	info.si_code = SI_QUEUE;
	EXPECT_EQ(sc_rt_sigqueueinfo(pid, SIGKILL, &info), 0);
	EXPECT_EQ(child_status(pid), SIGKILL);
	// To itself, a kill-like record is allowed.
	ASSERT_EQ(set_handler(SIGUSR1, count, 0), 0);
	hits = 0;
	info.si_code = SI_USER;
	EXPECT_EQ(sc_rt_sigqueueinfo(sc_getpid(), SIGUSR1, &info), 0);
	EXPECT_EQ(hits, 1);
}

TEST(Signals, TimedWaitTakesABlockedSignal)
{
	reset();
	user_timespec zero = { 0, 0 };
	user_siginfo info;
	sigset set = sigset().add(SIGUSR1);
	EXPECT_EQ(sc_rt_sigtimedwait(set.w, &info, &zero, 16), -EAGAIN);
	ASSERT_EQ(mask(SIG_BLOCK, set), 0);
	ASSERT_EQ(sc_kill(sc_getpid(), SIGUSR1), 0);
	memset(&info, 0, sizeof(info));
	EXPECT_EQ(sc_rt_sigtimedwait(set.w, &info, &zero, 16), SIGUSR1);
	EXPECT_EQ(info.si_signo, SIGUSR1);
	EXPECT_EQ(info.si_pid, sc_getpid());
	user_timespec bad = { 0, 1000000000 };
	EXPECT_EQ(sc_rt_sigtimedwait(set.w, &info, &bad, 16), -EINVAL);
	EXPECT_EQ(sc_rt_sigtimedwait(set.w, &info, &zero, 8), -EINVAL);
}

// ---- Faults and SIGKILL -----------------------------------------------------------

TEST(Signals, BlockedFaultSignalStillKills)
{
	reset();
	EXPECT_EQ(in_child([] {
			  set_handler(SIGSEGV, count, 0);
			  sigset set;
			  mask(SIG_BLOCK, set.add(SIGSEGV));
			  (void)*reinterpret_cast<volatile int *>(0);
			  _exit(1);
		  }) & 0x7f,
		  SIGSEGV);
}

TEST(Signals, IgnoredFaultSignalStillKills)
{
	reset();
	EXPECT_EQ(in_child([] {
			  set_action(SIGSEGV, SIG_IGN);
			  (void)*reinterpret_cast<volatile int *>(0);
			  _exit(1);
		  }) & 0x7f,
		  SIGSEGV);
}

TEST(Signals, SigkillEndsAnyChild)
{
	reset();
	long pid = sc_fork();
	if (pid == 0) {
		// Everything that could be blocked or caught is.
		sigset all;
		for (int s = 1; s <= 64; s++)
			all.add(s);
		mask(SIG_SETMASK, all);
		for (int s = 1; s <= 31; s++)
			set_action(s, SIG_IGN);
		for (;;)
			sc_pause();
	}
	ASSERT_GT(pid, 0);
	yield_a_while();
	ASSERT_EQ(sc_kill(pid, SIGKILL), 0);
	user_siginfo info = {};
	ASSERT_EQ(sc_waitid(P_PID, pid, &info, WEXITED, nullptr), 0);
	EXPECT_EQ(info.si_signo, SIGCHLD);
	EXPECT_EQ(info.si_code, CLD_KILLED);
	EXPECT_EQ(info.si_pid, pid);
	EXPECT_EQ(info.si_value, SIGKILL);
}

TEST(Signals, ExitStatusReachesTheParentsSigchld)
{
	reset();
	ASSERT_EQ(mask(SIG_BLOCK, sigset().add(SIGCHLD)), 0);
	long pid = sc_fork();
	if (pid == 0)
		_exit(5);
	ASSERT_GT(pid, 0);
	user_siginfo info = {};
	ASSERT_EQ(sc_rt_sigtimedwait(sigset().add(SIGCHLD).w, &info, nullptr, 16), SIGCHLD);
	EXPECT_EQ(info.si_code, CLD_EXITED);
	EXPECT_EQ(info.si_pid, pid);
	EXPECT_EQ(info.si_value, 5);
	EXPECT_EQ(child_status(pid), 5 << 8);
}

// ---- Call rules ---------------------------------------------------------------------

TEST(Signals, ActionRules)
{
	reset();
	user_sigaction act = {}, old = {};
	act.sa_handler = reinterpret_cast<uintptr_t>(count);
	EXPECT_EQ(sc_rt_sigaction(SIGKILL, &act, nullptr, 16), -EINVAL);
	EXPECT_EQ(sc_rt_sigaction(SIGSTOP, &act, nullptr, 16), -EINVAL);
	EXPECT_EQ(sc_rt_sigaction(SIGKILL, nullptr, &old, 16), 0);
	EXPECT_EQ(sc_rt_sigaction(0, nullptr, &old, 16), -EINVAL);
	EXPECT_EQ(sc_rt_sigaction(129, nullptr, &old, 16), -EINVAL);
	EXPECT_EQ(sc_rt_sigaction(SIGUSR1, &act, nullptr, 8), -EINVAL);
}

TEST(Signals, ActionKeepsOnlyKnownFlagsAndCatchableSignals)
{
	reset();
	// The emulator stores the record as given.
	if (getenv("VORNA_PEER"))
		GTEST_SKIP() << "the emulator keeps unknown flags and SIGKILL in the mask";
	user_sigaction act = {}, old = {};
	act.sa_handler = reinterpret_cast<uintptr_t>(count);
	// Unknown flag bits are dropped and do not come back.
	act.sa_flags = 0x400 | SA_RESTART;
	act.sa_mask[0] = 1u << (SIGKILL - 1) | 1u << (SIGINT - 1);
	ASSERT_EQ(sc_rt_sigaction(SIGUSR1, &act, nullptr, 16), 0);
	ASSERT_EQ(sc_rt_sigaction(SIGUSR1, nullptr, &old, 16), 0);
	EXPECT_EQ(old.sa_flags, SA_RESTART);
	EXPECT_EQ(old.sa_mask[0], 1u << (SIGINT - 1));
}

TEST(Signals, MaskRules)
{
	reset();
	sigset all;
	for (int s = 1; s <= 128; s++)
		all.add(s);
	ASSERT_EQ(mask(SIG_SETMASK, all), 0);
	sigset now = blocked_now();
	EXPECT_FALSE(now.has(SIGKILL));
	EXPECT_FALSE(now.has(SIGSTOP));
	EXPECT_TRUE(now.has(40));
	sigset old;
	EXPECT_EQ(sc_rt_sigprocmask(4, all.w, old.w, 16), -EINVAL);
	EXPECT_EQ(sc_rt_sigprocmask(SIG_BLOCK, nullptr, old.w, 8), -EINVAL);
	// The old call works on signals 1-32 only.
	uint32_t word = 0, oword = 0;
	EXPECT_EQ(sc_sigprocmask(SIG_SETMASK, &word, &oword), 0);
	EXPECT_EQ(oword, now.w[0]);
	now = blocked_now();
	EXPECT_EQ(now.w[0], 0u);
	// Words 1-3 stay (the emulator clears them).
	if (!getenv("VORNA_PEER"))
		EXPECT_TRUE(now.has(40));
}

TEST(Signals, DefaultIgnoredPendingSignalIsDiscarded)
{
	reset();
	ASSERT_EQ(set_handler(SIGCHLD, count, 0), 0);
	ASSERT_EQ(mask(SIG_BLOCK, sigset().add(SIGCHLD)), 0);
	ASSERT_EQ(sc_kill(sc_getpid(), SIGCHLD), 0);
	sigset pending;
	ASSERT_EQ(sc_rt_sigpending(pending.w, 16), 0);
	EXPECT_TRUE(pending.has(SIGCHLD));
	ASSERT_EQ(set_action(SIGCHLD, SIG_DFL), 0);
	ASSERT_EQ(sc_rt_sigpending(pending.w, 16), 0);
	EXPECT_FALSE(pending.has(SIGCHLD));
	EXPECT_EQ(sc_rt_sigpending(pending.w, 17), -EINVAL);
}

TEST(Signals, KillRules)
{
	reset();
	EXPECT_EQ(sc_kill(sc_getpid(), 129), -EINVAL);
	EXPECT_EQ(sc_kill(sc_getpid(), 0), 0);
	EXPECT_EQ(sc_kill(-2147483647 - 1, SIGUSR1), -ESRCH);
	EXPECT_EQ(sc_tgkill(sc_getpid(), sc_gettid(), 0), 0);
	EXPECT_EQ(sc_tgkill(0, sc_gettid(), 0), -EINVAL);
	EXPECT_EQ(sc_tkill(0, SIGUSR1), -EINVAL);
	// A child that exited and was reaped is gone.
	long pid = sc_fork();
	if (pid == 0)
		_exit(0);
	ASSERT_EQ(child_status(pid), 0);
	EXPECT_EQ(sc_kill(pid, 0), -ESRCH);
	EXPECT_EQ(sc_tgkill(sc_getpid(), pid, SIGUSR1), -ESRCH);
}

TEST(Signals, RestartWithNothingToContinue)
{
	reset();
	if (getenv("VORNA_PEER"))
		GTEST_SKIP() << "the emulator has no restart_syscall";
	EXPECT_EQ(sc_restart_syscall(), -EINTR);
}

TEST(Signals, AlternateStackSizes)
{
	reset();
	static char stack[4096];
	user_stack ss = { reinterpret_cast<uintptr_t>(stack), 2047, 0 }, old;
	EXPECT_EQ(sc_sigaltstack(&ss, nullptr), -ENOMEM);
	ss.ss_size = 2048;
	ss.ss_flags = 3;
	EXPECT_EQ(sc_sigaltstack(&ss, nullptr), -EINVAL);
	ss.ss_flags = 0;
	EXPECT_EQ(sc_sigaltstack(&ss, nullptr), 0);
	ASSERT_EQ(sc_sigaltstack(nullptr, &old), 0);
	EXPECT_EQ(old.ss_sp, reinterpret_cast<uintptr_t>(stack));
	EXPECT_EQ(old.ss_size, 2048u);
	ss = { 0, 0, SS_DISABLE };
	EXPECT_EQ(sc_sigaltstack(&ss, nullptr), 0);
	ASSERT_EQ(sc_sigaltstack(nullptr, &old), 0);
	EXPECT_EQ(old.ss_flags, SS_DISABLE);
}

}
