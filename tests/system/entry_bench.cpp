// Costs of the system-call road in guest Count cycles, against the floor of
// bench_helpers.h.
#include <sched.h>
#include <signal.h>

#include "bench_helpers.h"

// The floor comes first: the cases run in file order.
TEST(entry_bench, syscall_floor)
{
	NEEDS_GUEST_COUNT();
	EXPECT_EQ(measure_floor(), 0ul);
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
