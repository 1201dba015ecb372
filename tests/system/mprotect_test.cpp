// mprotect as a program sees it: the argument checks and their order, a range
// with a hole (the part before it changes), rights an area may never have,
// PROT_GROWSDOWN reaching down to a stack's bottom, stores and reads that
// fault with SEGV_ACCERR once the rights are gone, contents kept across
// changes, a page shared copy-on-write that stays shared when made writable
// again, and a sibling thread on the other processor that faults as soon as
// mprotect has returned. Cases whose outcome is a signal run in a child.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "proc_helpers.h"

namespace {

constexpr long P = 4096;
constexpr long PROT_RW = PROT_READ | PROT_WRITE;

bool under_qemu() { return getenv("VORNA_PEER") != nullptr; }

long protect(volatile uint8_t *p, long len, long prot)
{
	return sc_mprotect(const_cast<uint8_t *>(p), len, prot);
}

// ---- Probes: a child touches the address and reports how it went ----------

volatile uint8_t *probe_target;

void probe_reporter(int sig, user_siginfo *info, void *)
{
	// 40 + si_code when the fault is a SIGSEGV at the target, else 30.
	if (sig != SIGSEGV || info->si_addr != reinterpret_cast<uintptr_t>(probe_target))
		_exit(30);
	_exit(40 + info->si_code);
}

void catch_segv(void (*handler)(int, user_siginfo *, void *))
{
	user_sigaction act = {};
	act.sa_flags = SA_SIGINFO;
	act.sa_handler = reinterpret_cast<uintptr_t>(handler);
	if (sc_rt_sigaction(SIGSEGV, &act, nullptr, 16))
		_exit(10);
}

// The wait status of a child that stores to (or reads) addr and exits 0.
int probe(volatile uint8_t *addr, bool store)
{
	probe_target = addr;
	long pid = sc_fork();
	if (pid == 0) {
		catch_segv(probe_reporter);
		if (store)
			*addr = 0x77;
		else
			(void)*addr;
		_exit(0);
	}
	return pid < 0 ? -1 : child_status(pid);
}

constexpr int ACCESS_ERROR = exited_with(40 + SEGV_ACCERR);
constexpr int NO_FAULT = exited_with(0);

} // namespace

// ---- Arguments ---------------------------------------------------------------

TEST(Arguments, AreCheckedInOrder)
{
	volatile uint8_t *p = map_anon(3 * P, PROT_RW);
	ASSERT_TRUE(p != nullptr);
	ASSERT_EQ(sc_munmap(const_cast<uint8_t *>(p + 2 * P), P), 0);
	volatile uint8_t *hole = p + 2 * P;

	const struct {
		const char *name;
		volatile uint8_t *start;
		long len, prot, expect;
		bool peer_differs;	// qemu-mips checks otherwise (it keeps unmapped pages reserved)
	} cases[] = {
		{ "length 0 with unknown bits on nothing", hole, 0, PROT_READ | 0x8, 0, true },
		{ "length 0 on nothing", hole, 0, PROT_RW, 0, true },
		{ "unaligned start before length 0", p + 1, 0, PROT_READ, -EINVAL, false },
		{ "unaligned start", p + 1, P, PROT_READ, -EINVAL, false },
		{ "both growth bits before length 0", p, 0, PROT_GROWSDOWN | PROT_GROWSUP, -EINVAL, true },
		{ "both growth bits", p, P, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP, -EINVAL, false },
		{ "wrapping length before unknown bits", p, -P, PROT_READ | 0x8, -ENOMEM, true },
		{ "wrapping length", p, -P, PROT_READ, -ENOMEM, true },
		{ "unknown bit 0x8", p, P, PROT_READ | 0x8, -EINVAL, false },
		{ "unknown bit 0x100", p, P, 0x100, -EINVAL, false },
		{ "unknown bit 0x80000000", p, P, static_cast<long>(0x80000000ul), -EINVAL, false },
		{ "nothing mapped", hole, P, PROT_READ, -ENOMEM, true },
		{ "hole at the start", hole, 2 * P, PROT_READ, -ENOMEM, true },
		{ "growing up", p, P, PROT_READ | PROT_GROWSUP, -EINVAL, true },
		{ "growing down on an area that does not", p, P, PROT_READ | PROT_GROWSDOWN, -EINVAL, true },
		{ "PROT_SEM is accepted", p, P, PROT_RW | PROT_SEM, 0, true },
		{ "unchanged rights", p, 2 * P, PROT_RW, 0, false },
	};
	for (const auto &c : cases) {
		if (c.peer_differs && under_qemu())
			continue;
		EXPECT_EQ(protect(c.start, c.len, c.prot), c.expect) << c.name;
	}
	// Nothing above changed the rights.
	p[0] = 1;
	p[P] = 2;
	EXPECT_EQ(sc_munmap(const_cast<uint8_t *>(p), 2 * P), 0);
}

TEST(Arguments, ARangeWithAHoleChangesThePartBeforeIt)
{
	if (under_qemu())
		GTEST_SKIP() << "the peer keeps unmapped pages reserved";
	volatile uint8_t *p = map_anon(4 * P, PROT_RW);
	ASSERT_TRUE(p != nullptr);
	for (long i = 0; i < 4; i++)
		p[i * P] = static_cast<uint8_t>('a' + i);
	ASSERT_EQ(sc_munmap(const_cast<uint8_t *>(p + 2 * P), P), 0);

	EXPECT_EQ(protect(p, 4 * P, PROT_READ), -ENOMEM);
	EXPECT_EQ(probe(p, true), ACCESS_ERROR);
	EXPECT_EQ(probe(p + P, true), ACCESS_ERROR);
	EXPECT_EQ(probe(p + 3 * P, true), NO_FAULT);	// past the hole: untouched
	EXPECT_EQ(p[0], 'a');
	EXPECT_EQ(p[P], 'b');
	EXPECT_EQ(p[3 * P], 'd');
	EXPECT_EQ(sc_munmap(const_cast<uint8_t *>(p), 4 * P), 0);
}

// The clock data pages below the vDSO may only ever be read.
TEST(Arguments, ARightTheAreaMayNotHaveIsRefused)
{
	char **e = environ;
	while (*e)
		e++;
	uintptr_t vdso = 0;
	for (auto *av = reinterpret_cast<uint32_t *>(e + 1); av[0]; av += 2)
		if (av[0] == 33)	// AT_SYSINFO_EHDR
			vdso = av[1];
	if (!vdso || under_qemu())
		GTEST_SKIP() << "no vDSO";
	auto *data = reinterpret_cast<volatile uint8_t *>(vdso - P);

	EXPECT_EQ(protect(data, P, PROT_READ), 0);
	EXPECT_EQ(protect(data, P, PROT_RW), -EACCES);
	EXPECT_EQ(protect(data, P, PROT_READ | PROT_EXEC), -EACCES);
	// A range that reaches into the code: the data part refuses first.
	EXPECT_EQ(protect(data, 2 * P, PROT_RW), -EACCES);
}

// ---- Rights and faults -------------------------------------------------------

TEST(Rights, LostRightsFaultAndContentsSurvive)
{
	volatile uint8_t *p = map_anon(2 * P, PROT_RW);
	ASSERT_TRUE(p != nullptr);
	p[0] = 1;
	p[P + 9] = 2;

	ASSERT_EQ(protect(p, 2 * P, PROT_READ), 0);
	EXPECT_EQ(p[0], 1);
	EXPECT_EQ(probe(p, true), ACCESS_ERROR);
	EXPECT_EQ(probe(p + P + 9, true), ACCESS_ERROR);

	ASSERT_EQ(protect(p + P, P, PROT_NONE), 0);
	EXPECT_EQ(probe(p + P + 9, false), ACCESS_ERROR);
	EXPECT_EQ(probe(p, false), NO_FAULT);

	ASSERT_EQ(protect(p, 2 * P, PROT_RW), 0);
	EXPECT_EQ(p[0], 1);
	EXPECT_EQ(p[P + 9], 2);
	p[0] = 3;
	p[P + 9] = 4;
	EXPECT_EQ(p[0], 3);
	EXPECT_EQ(p[P + 9], 4);
	EXPECT_EQ(sc_munmap(const_cast<uint8_t *>(p), 2 * P), 0);
}

// The loader leaves the program's read-only segments without the right to write.
const volatile uint8_t read_only_data[64] = { 1, 2, 3 };

TEST(Rights, TheProgramsReadOnlyDataCannotBeWritten)
{
	auto *p = const_cast<volatile uint8_t *>(read_only_data + 2);
	EXPECT_EQ(*p, 3);
	EXPECT_EQ(probe(p, true), ACCESS_ERROR);
	EXPECT_EQ(probe(p, false), NO_FAULT);
}

// Writable again must not mean writable in place for a page the parent
// still shares: the child's store copies it.
volatile uint8_t *shared_page;

void protect_then_store()
{
	if (protect(shared_page, P, PROT_READ) || protect(shared_page, P, PROT_RW))
		_exit(1);
	shared_page[0] = 'c';
	_exit(shared_page[0] == 'c' ? 0 : 2);
}

TEST(Rights, WritableAgainKeepsACopyOnWritePageShared)
{
	volatile uint8_t *p = map_anon(P, PROT_RW);
	ASSERT_TRUE(p != nullptr);
	p[0] = 'x';
	shared_page = p;
	EXPECT_EQ(in_child(protect_then_store), NO_FAULT);
	EXPECT_EQ(p[0], 'x');
	EXPECT_EQ(sc_munmap(const_cast<uint8_t *>(p), P), 0);
}

TEST(Rights, GrowsDownReachesTheStacksBottom)
{
	if (under_qemu())
		GTEST_SKIP() << "the peer maps no growing areas";
	long a = sc_mips_mmap(0, 4 * P, PROT_RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, -1, 0);
	ASSERT_TRUE(a > 0 || a < -4095) << a;
	auto *p = reinterpret_cast<volatile uint8_t *>(a);
	for (long i = 0; i < 4; i++)
		p[i * P] = static_cast<uint8_t>(i + 1);

	// From inside the third page: everything below it changes too.
	ASSERT_EQ(protect(p + 2 * P, P, PROT_READ | PROT_GROWSDOWN), 0);
	for (long i = 0; i < 3; i++)
		EXPECT_EQ(probe(p + i * P, true), ACCESS_ERROR) << i;
	EXPECT_EQ(probe(p + 3 * P, true), NO_FAULT);
	for (long i = 0; i < 4; i++)
		EXPECT_EQ(p[i * P], i + 1);
	EXPECT_EQ(sc_munmap(const_cast<uint8_t *>(p), 4 * P), 0);

	// The program's own stack takes the request too (an executable stack).
	volatile int local = 5;
	uintptr_t page = reinterpret_cast<uintptr_t>(&local) & ~static_cast<uintptr_t>(P - 1);
	EXPECT_EQ(sc_mprotect(reinterpret_cast<void *>(page), P, PROT_RW | PROT_EXEC | PROT_GROWSDOWN), 0);
	local = 6;
	EXPECT_EQ(local, 6);
}

// ---- A sibling thread on the other processor -----------------------------------

constexpr int ROUNDS = 5;
volatile uint32_t *storer_word;
volatile int storer_state;	// 1 storing, 3 faulted
volatile int storer_code;
volatile uintptr_t storer_addr;
alignas(16) uint8_t storer_stacks[ROUNDS][8192];

void storer_fault(int, user_siginfo *info, void *)
{
	storer_code = info->si_code;
	storer_addr = info->si_addr;
	__atomic_store_n(&storer_state, 3, __ATOMIC_RELEASE);
	sc_exit(0);	// this thread only
}

void storer()
{
	pin_to_cpu(1);
	for (uint32_t n = 1;; n++) {
		*storer_word = n;
		if (n == 1000)
			__atomic_store_n(&storer_state, 1, __ATOMIC_RELEASE);
	}
}

TEST(Sibling, StoringOnTheOtherCpuFaultsOnceMprotectReturned)
{
	if (online_cpus() < 2)
		GTEST_SKIP() << "one processor";
	ASSERT_EQ(pin_to_cpu(0), 0);
	catch_segv(storer_fault);

	for (int round = 0; round < ROUNDS; round++) {
		volatile uint8_t *p = map_anon(P, PROT_RW);
		ASSERT_TRUE(p != nullptr);
		storer_word = reinterpret_cast<volatile uint32_t *>(p + 64);
		storer_state = 0;
		storer_code = 0;
		ASSERT_GT(spawn_thread(storer, storer_stacks[round] + sizeof(storer_stacks[round])), 0);
		while (__atomic_load_n(&storer_state, __ATOMIC_ACQUIRE) != 1)
			sc_sched_yield();

		// The storer holds a writable translation on the other processor;
		// once mprotect returns, not one more store may land.
		ASSERT_EQ(protect(p, P, PROT_READ), 0);
		uint32_t last = *storer_word;
		for (long spin = 0; __atomic_load_n(&storer_state, __ATOMIC_ACQUIRE) != 3; spin++) {
			ASSERT_LT(spin, 1000000) << "the storer never faulted, round " << round;
			sc_sched_yield();
		}
		EXPECT_EQ(*storer_word, last) << "round " << round;
		EXPECT_EQ(storer_code, SEGV_ACCERR);
		EXPECT_EQ(storer_addr, reinterpret_cast<uintptr_t>(storer_word));
		EXPECT_EQ(sc_munmap(const_cast<uint8_t *>(p), P), 0);
	}
	user_sigaction dfl = {};
	sc_rt_sigaction(SIGSEGV, &dfl, nullptr, 16);
}
