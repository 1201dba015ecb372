// Processes from user space: fork and its two returns, exit status words,
// waiting (wait4, waitid) with its options and errors, vfork, the clone flag
// and clone3 size checks, the child-tid words, and orphans finding a new
// parent. Children report failures through their exit status.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct clone_args_rec {
	uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size,
		cgroup;
};

// Under qemu-mips (the ABI peer) the emulator runs vfork as a fork, has no
// clone3, does not store the parent's tid word and keeps prctl's subreaper
// to itself.
bool on_peer()
{
	return getenv("VORNA_PEER") != nullptr;
}

#define SKIP_ON_PEER(why)                \
	do {                             \
		if (on_peer())           \
			GTEST_SKIP() << why; \
	} while (0)

void sleep_ms(long ms)
{
	long ts[2] = {ms / 1000, (ms % 1000) * 1000000};
	sc_nanosleep_time32(ts, nullptr);
}

long wait_status(long pid, int *status, long options = 0)
{
	long r;
	// A signal handler elsewhere would only restart it; retry to be sure.
	while ((r = sc_wait4(pid, status, options, nullptr)) == -EINTR)
		;
	return r;
}

// Forks a child that exits with code at once: its pid.
long fork_exiting(int code)
{
	long pid = sc_fork();
	if (pid == 0)
		sc_exit(code);
	return pid;
}

TEST(proc, fork_returns_twice)
{
	volatile int marker = 1;
	long pid = sc_fork();
	if (pid == 0) {
		// The child sees its own copy, and a second fork's zero.
		marker = 2;
		sc_exit(sc_getppid() > 0 && marker == 2 ? 0 : 1);
	}
	ASSERT_GT(pid, 0);
	int status = -1;
	EXPECT_EQ(wait_status(pid, &status), pid);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(marker, 1);
}

TEST(proc, exit_status_words)
{
	// Only the low byte of the code counts, in bits 8..15.
	struct {
		bool group;
		int code;
		int status;
	} rows[] = {
		{false, 3, 0x300},
		{true, 256, 0},
		{true, 0x1ff, 0xff00},
		{false, 0, 0},
	};
	for (auto &r : rows) {
		long pid = sc_fork();
		if (pid == 0) {
			if (r.group)
				sc_exit_group(r.code);
			sc_exit(r.code);
		}
		ASSERT_GT(pid, 0);
		int status = -1;
		EXPECT_EQ(wait_status(pid, &status), pid);
		EXPECT_EQ(status, r.status);
	}
}

TEST(proc, wnohang_then_status)
{
	long pid = sc_fork();
	if (pid == 0) {
		sleep_ms(200);
		sc_exit(7);
	}
	ASSERT_GT(pid, 0);
	int status = -1;
	EXPECT_EQ(sc_wait4(pid, &status, WNOHANG, nullptr), 0);
	EXPECT_EQ(status, -1);	// nothing stored when nothing was reported
	EXPECT_EQ(wait_status(pid, &status), pid);
	EXPECT_EQ(status, 0x700);
	// Reaped: nothing left to wait for.
	EXPECT_EQ(sc_wait4(pid, &status, 0, nullptr), -ECHILD);
}

TEST(proc, no_children_echild)
{
	int status;
	EXPECT_EQ(sc_wait4(-1, &status, 0, nullptr), -ECHILD);
	EXPECT_EQ(sc_wait4(-1, &status, WNOHANG, nullptr), -ECHILD);
	user_siginfo info;
	EXPECT_EQ(sc_waitid(P_ALL, 0, &info, WEXITED, nullptr), -ECHILD);
}

TEST(proc, waitid_wnowait_twice)
{
	long pid = fork_exiting(5);
	ASSERT_GT(pid, 0);
	for (int round = 0; round < 3; round++) {
		user_siginfo info;
		memset(&info, 0xa5, sizeof(info));
		long options = WEXITED | (round < 2 ? WNOWAIT : 0);
		EXPECT_EQ(sc_waitid(P_PID, pid, &info, options, nullptr), 0);
		EXPECT_EQ(info.si_signo, SIGCHLD);
		EXPECT_EQ(info.si_code, CLD_EXITED);
		EXPECT_EQ(info.si_errno, 0);
		EXPECT_EQ(info.si_pid, pid);
		EXPECT_EQ(info.si_status, 5);
	}
	user_siginfo info;
	EXPECT_EQ(sc_waitid(P_PID, pid, &info, WEXITED, nullptr), -ECHILD);
}

TEST(proc, wait_options_einval)
{
	user_siginfo info;
	int status;
	EXPECT_EQ(sc_waitid(P_ALL, 0, &info, 0, nullptr), -EINVAL);	// no event asked for
	EXPECT_EQ(sc_waitid(P_PID, 0, &info, WEXITED, nullptr), -EINVAL);
	EXPECT_EQ(sc_waitid(9, 0, &info, WEXITED, nullptr), -EINVAL);	// no such id type
	EXPECT_EQ(sc_wait4(-1, &status, WNOWAIT, nullptr), -EINVAL);	// waitid's alone
	EXPECT_EQ(sc_wait4(-1, &status, 0x10, nullptr), -EINVAL);
}

volatile long vfork_stage;

TEST(proc, vfork_blocks_parent)
{
	SKIP_ON_PEER("vfork runs as fork");
	vfork_stage = 0;
	long pid = sc_clone(CLONE_VM | CLONE_VFORK | SIGCHLD, 0, nullptr, 0, nullptr);
	if (pid == 0) {
		// The parent sleeps until this exits: it sees both stores.
		vfork_stage = 1;
		sleep_ms(100);
		vfork_stage = 2;
		sc_exit(0);
	}
	ASSERT_GT(pid, 0);
	EXPECT_EQ(vfork_stage, 2);
	int status = -1;
	EXPECT_EQ(wait_status(pid, &status), pid);
	EXPECT_EQ(status, 0);
}

TEST(proc, clone_flag_checks)
{
	int word = 0;
	struct {
		unsigned long flags;
		int *ptid;
	} rows[] = {
		{CLONE_THREAD | CLONE_SIGHAND, nullptr},	// a thread needs the space too
		{CLONE_THREAD | CLONE_VM, nullptr},		// and the handlers
		{CLONE_SIGHAND, nullptr},			// shared handlers need a shared space
		{CLONE_NEWUSER | CLONE_FS, nullptr},
		{CLONE_PIDFD | CLONE_DETACHED, &word},
		{CLONE_PIDFD | CLONE_PARENT_SETTID, &word},	// one address for both results
	};
	for (auto &r : rows) {
		long pid = sc_clone(r.flags | SIGCHLD, 0, r.ptid, 0, nullptr);
		if (pid == 0)
			sc_exit(99);
		EXPECT_EQ(pid, -EINVAL);
	}
	EXPECT_EQ(word, 0);
}

TEST(proc, clone3_sizes)
{
	SKIP_ON_PEER("no clone3");
	// Room for a record larger than the kernel knows, zero beyond the known part.
	static unsigned char buf[4200];
	auto *args = reinterpret_cast<clone_args_rec *>(buf);
	struct {
		long size;
		int dirty_offset;	// a non-zero byte there, -1 none
		uint64_t exit_signal;
		long result;		// 1: a child is made
	} rows[] = {
		{63, -1, SIGCHLD, -EINVAL},
		{4097, -1, SIGCHLD, -E2BIG},
		{100, 95, SIGCHLD, -E2BIG},
		{100, -1, SIGCHLD, 1},
		{72, -1, SIGCHLD, 1},		// between versions: set_tid_size reads as 0
		{64, -1, SIGCHLD, 1},
		{88, -1, 129, -EINVAL},
		{4096, -1, SIGCHLD, 1},
	};
	for (auto &r : rows) {
		memset(buf, 0, sizeof(buf));
		args->exit_signal = r.exit_signal;
		if (r.dirty_offset >= 0)
			buf[r.dirty_offset] = 1;
		long pid = sc_clone3(args, r.size);
		if (pid == 0)
			sc_exit(0);
		if (r.result == 1) {
			EXPECT_GT(pid, 0);
			int status = -1;
			EXPECT_EQ(wait_status(pid, &status), pid);
			EXPECT_EQ(status, 0);
		} else {
			EXPECT_EQ(pid, r.result);
		}
	}
}

TEST(proc, clone3_field_checks)
{
	SKIP_ON_PEER("no clone3");
	clone_args_rec args;
	struct {
		uint64_t flags, exit_signal, stack, stack_size;
	} rows[] = {
		{0, SIGCHLD, 0, 4096},				// a size without a stack
		{0, SIGCHLD, 0x10000, 0},			// a stack without a size
		{0, SIGCHLD, 0x7ffff000, 0x2000},		// beyond user space
		{CLONE_DETACHED, SIGCHLD, 0, 0},
		{SIGCHLD, 0, 0, 0},				// the legacy signal byte
		{1ull << 34, SIGCHLD, 0, 0},			// unknown upper flag
		{CLONE_SIGHAND | CLONE_VM | (1ull << 32), SIGCHLD, 0, 0},	// clear and share
		{CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, SIGCHLD, 0, 0},	// thread with a signal
	};
	for (auto &r : rows) {
		memset(&args, 0, sizeof(args));
		args.flags = r.flags;
		args.exit_signal = r.exit_signal;
		args.stack = r.stack;
		args.stack_size = r.stack_size;
		long pid = sc_clone3(&args, sizeof(args));
		if (pid == 0)
			sc_exit(99);
		EXPECT_EQ(pid, -EINVAL);
	}
}

TEST(proc, exit_signal_zero_needs_wall)
{
	SKIP_ON_PEER("no clone3");
	clone_args_rec args;
	memset(&args, 0, sizeof(args));
	long pid = sc_clone3(&args, sizeof(args));
	if (pid == 0)
		sc_exit(4);
	ASSERT_GT(pid, 0);
	int status = -1;
	// A child that signals nothing is a "clone" child: only __WALL or __WCLONE see it.
	sleep_ms(50);
	EXPECT_EQ(sc_wait4(pid, &status, WNOHANG, nullptr), -ECHILD);
	EXPECT_EQ(wait_status(pid, &status, __WALL), pid);
	EXPECT_EQ(status, 0x400);
}

volatile int child_tid_word;
volatile int parent_tid_word;
volatile int seen_tid;

TEST(proc, parent_and_child_settid)
{
	SKIP_ON_PEER("no parent tid word");
	child_tid_word = -1;
	parent_tid_word = -1;
	long pid = sc_clone(CLONE_PARENT_SETTID | CLONE_CHILD_SETTID | SIGCHLD, 0, &parent_tid_word, 0,
			    &child_tid_word);
	if (pid == 0)
		// The child's own copy holds its number before it runs a line.
		sc_exit(child_tid_word == sc_gettid() ? 0 : 1);
	ASSERT_GT(pid, 0);
	EXPECT_EQ(parent_tid_word, pid);
	EXPECT_EQ(child_tid_word, -1);	// the parent's copy is untouched
	int status = -1;
	EXPECT_EQ(wait_status(pid, &status), pid);
	EXPECT_EQ(status, 0);
}

TEST(proc, child_cleartid_in_shared_space)
{
	SKIP_ON_PEER("vfork runs as fork");
	child_tid_word = -1;
	seen_tid = 0;
	long pid = sc_clone(CLONE_VM | CLONE_VFORK | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD, 0,
			    nullptr, 0, &child_tid_word);
	if (pid == 0) {
		seen_tid = child_tid_word;
		sc_exit(0);
	}
	ASSERT_GT(pid, 0);
	EXPECT_EQ(seen_tid, pid);
	// The space had another user when the child let go of it: the word is cleared.
	EXPECT_EQ(child_tid_word, 0);
	int status = -1;
	EXPECT_EQ(wait_status(pid, &status), pid);
}

TEST(proc, set_tid_address_returns_tid)
{
	int word = 0;
	EXPECT_EQ(sc_set_tid_address(&word), sc_gettid());
	EXPECT_EQ(sc_set_tid_address(nullptr), sc_gettid());
	EXPECT_EQ(word, 0);
}

TEST(proc, orphans_find_new_parent)
{
	SKIP_ON_PEER("no subreaper");
	// This program is init: orphans come to it.
	long self = sc_getpid();
	ASSERT_EQ(self, 1);
	long child = sc_fork();
	if (child == 0) {
		long grandchild = sc_fork();
		if (grandchild == 0) {
			// Wait until the parent has gone and the new one is this program.
			for (int i = 0; i < 500; i++) {
				if (sc_getppid() == self)
					sc_exit(0);
				sleep_ms(10);
			}
			sc_exit(1);
		}
		sc_exit(grandchild > 0 ? 0 : 2);
	}
	ASSERT_GT(child, 0);
	int status = -1;
	EXPECT_EQ(wait_status(child, &status), child);
	EXPECT_EQ(status, 0);
	// The grandchild is ours to reap now.
	long r = wait_status(-1, &status);
	EXPECT_GT(r, 0);
	EXPECT_NE(r, child);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(sc_wait4(-1, &status, WNOHANG, nullptr), -ECHILD);
}

}	// namespace
