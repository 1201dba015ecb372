// Costs of the system-call road in guest Count cycles, for tests/system/bench.py,
// which boots this program under QEMU -icount: the floor is a call with a number
// past the table (entry, ENOSYS, fast exit, no handler); the others are
// reported against it.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int ROUNDS = 5;
constexpr unsigned int CALLS = 256;
constexpr const char *FLOOR = "entry_syscall_floor";
constexpr unsigned long ENOSYS_NR = ENOSYS;

// CP0 Count through rdhwr $2: one tick every two processor cycles.
unsigned long count()
{
	unsigned long c;

	__asm__ __volatile__(".set push\n.set mips32r2\nrdhwr %0, $2\n.set pop" : "=r"(c));
	return c;
}

// Best of ROUNDS rounds of `ops` operations.
template <typename Round> unsigned long best_of(Round round)
{
	unsigned long best = ~0ul;

	for (int i = 0; i < ROUNDS; i++) {
		unsigned long start = count();
		round();
		unsigned long spent = count() - start;
		if (spent < best)
			best = spent;
	}
	return best;
}

unsigned long floor_cycles;

void report(const char *name, unsigned long cycles, unsigned int ops)
{
	printf("bench: %s: %lu cycles per %u\n", name, cycles, ops);
	if (floor_cycles && name != FLOOR) {
		// Per operation against the floor's per call, two decimals.
		unsigned long long hundredths =
			100ull * cycles * CALLS / (static_cast<unsigned long long>(floor_cycles) * ops);
		printf("bench: %s: %llu.%02llu times %s\n", name, hundredths / 100, hundredths % 100, FLOOR);
	}
}

// v0 and a3 of one call without arguments.
unsigned long bare_call(unsigned long nr, unsigned long *err)
{
	register unsigned long v0 __asm__("$2") = nr;
	register unsigned long a3 __asm__("$7");

	__asm__ __volatile__("syscall"
			     : "+r"(v0), "=r"(a3)
			     :
			     : "$1", "$3", "$4", "$5", "$6", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
			       "$24", "$25", "hi", "lo", "memory");
	*err = a3;
	return v0;
}

#define NEEDS_GUEST_COUNT()                                                                        \
	do {                                                                                       \
		if (getenv("VORNA_PEER"))                                                          \
			GTEST_SKIP() << "host time, not guest instructions";                       \
	} while (0)

}  // namespace

// The floor comes first: the cases run in file order.
TEST(entry_bench, syscall_floor)
{
	NEEDS_GUEST_COUNT();
	unsigned long bad = 0;

	floor_cycles = best_of([&] {
		for (unsigned int i = 0; i < CALLS; i++) {
			unsigned long err;
			if (bare_call(4470, &err) != ENOSYS_NR || !err)
				bad++;
		}
	});
	EXPECT_EQ(bad, 0ul);
	report(FLOOR, floor_cycles, CALLS);
}

TEST(entry_bench, getpid)
{
	NEEDS_GUEST_COUNT();
	ASSERT_NE(floor_cycles, 0ul);
	unsigned long pid = static_cast<unsigned long>(sc_getpid()), bad = 0;

	unsigned long cycles = best_of([&] {
		for (unsigned int i = 0; i < CALLS; i++) {
			unsigned long err;
			if (bare_call(__NR_getpid, &err) != pid || err)
				bad++;
		}
	});
	EXPECT_EQ(bad, 0ul);
	report("getpid", cycles, CALLS);
}

namespace {

constexpr unsigned int CHILDREN = 16;

// Waits for the child and checks that it exited with status 0.
bool reaped(long pid)
{
	int status = -1;

	return pid > 0 && sc_wait4(pid, &status, 0, 0) == pid && status == 0;
}

// vfork: the child runs on the parent's stack until it exits, so it touches
// no memory at all: it makes the exit call straight from the registers.
long vfork_exit()
{
	register unsigned long v0 __asm__("$2") = __NR_clone;
	register unsigned long a0 __asm__("$4") = CLONE_VM | CLONE_VFORK | SIGCHLD;
	register unsigned long a1 __asm__("$5") = 0;
	register unsigned long a3 __asm__("$7");

	__asm__ __volatile__(
		"	.set	push\n"
		"	.set	noreorder\n"
		"	syscall\n"
		"	bnez	$7, 1f\n"
		"	 nop\n"
		"	bnez	$2, 1f\n"
		"	 nop\n"
		"	move	$4, $0\n"
		"	li	$2, %[exit]\n"
		"	syscall\n"
		"1:\n"
		"	.set	pop\n"
		: "+r"(v0), "+r"(a0), "+r"(a1), "=r"(a3)
		: [exit] "i"(__NR_exit)
		: "$1", "$3", "$6", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi",
		  "lo", "memory");
	return a3 ? -static_cast<long>(v0) : static_cast<long>(v0);
}

}  // namespace

TEST(entry_bench, fork_exit_wait)
{
	NEEDS_GUEST_COUNT();
	ASSERT_NE(floor_cycles, 0ul);
	unsigned long bad = 0;

	unsigned long cycles = best_of([&] {
		for (unsigned int i = 0; i < CHILDREN; i++) {
			long pid = sc_fork();
			if (pid == 0)
				sc_exit(0);
			if (!reaped(pid))
				bad++;
		}
	});
	EXPECT_EQ(bad, 0ul);
	report("fork_exit_wait", cycles, CHILDREN);
}

TEST(entry_bench, vfork_exit_wait)
{
	NEEDS_GUEST_COUNT();
	ASSERT_NE(floor_cycles, 0ul);
	unsigned long bad = 0;

	unsigned long cycles = best_of([&] {
		for (unsigned int i = 0; i < CHILDREN; i++)
			if (!reaped(vfork_exit()))
				bad++;
	});
	EXPECT_EQ(bad, 0ul);
	report("vfork_exit_wait", cycles, CHILDREN);
}
