// Page faults as a program sees them: untouched anonymous memory reads as
// zeroes until the first store gives it a page of its own, a store to a
// read-only mapping or a read of an unmapped address ends in SIGSEGV with the
// code that says why, and after fork each side's stores stay its own, also
// when a thread of the parent keeps storing on another processor while its
// sibling forks. Cases whose outcome is a signal run in a child (init cannot
// be killed).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "proc_helpers.h"

namespace {

constexpr unsigned long PAGE = 4096;

// ---- Zero page, then a page of its own -----------------------------------

TEST(Anonymous, ReadsZeroesUntilTheFirstStoreThenKeepsWhatWasStored)
{
	volatile uint8_t *p = map_anon(3 * PAGE, PROT_READ | PROT_WRITE);
	ASSERT_TRUE(p != nullptr);

	// Reads of untouched pages: zeroes everywhere (the shared zero page).
	for (unsigned long off = 0; off < 3 * PAGE; off += 512)
		ASSERT_EQ(p[off], 0) << off;
	// The first store to a page that was read gets a page of its own; the
	// others still read zeroes.
	p[PAGE + 7] = 0x5a;
	EXPECT_EQ(p[PAGE + 7], 0x5a);
	EXPECT_EQ(p[PAGE], 0);
	EXPECT_EQ(p[PAGE + PAGE - 1], 0);
	EXPECT_EQ(p[7], 0);
	EXPECT_EQ(p[2 * PAGE + 7], 0);
	// A store to a page never read.
	p[2 * PAGE] = 0xa5;
	EXPECT_EQ(p[2 * PAGE], 0xa5);
	EXPECT_EQ(p[PAGE + 7], 0x5a);
	EXPECT_EQ(sc_munmap(p, 3 * PAGE), 0);
}

// ---- Faults that end in SIGSEGV ------------------------------------------

volatile uint8_t *segv_target;

void segv_reporter(int sig, user_siginfo *info, void *)
{
	// The exit status says what the handler saw: 40 + code when the address
	// matches, 30 otherwise.
	if (sig != SIGSEGV)
		_exit(20);
	if (info->si_addr != reinterpret_cast<uintptr_t>(segv_target))
		_exit(30);
	_exit(40 + info->si_code);
}

void catch_segv()
{
	user_sigaction act = {};
	act.sa_flags = SA_SIGINFO;
	act.sa_handler = reinterpret_cast<uintptr_t>(&segv_reporter);
	if (sc_rt_sigaction(SIGSEGV, &act, nullptr, 16))
		_exit(10);
}

void store_to_read_only()
{
	volatile uint8_t *p = map_anon(PAGE, PROT_READ);
	if (!p)
		_exit(11);
	if (p[5] != 0)	// readable, and zero
		_exit(12);
	segv_target = p + 5;
	catch_segv();
	p[5] = 1;
	_exit(13);
}

TEST(Segv, StoreToReadOnlyMappingIsAnAccessError)
{
	EXPECT_EQ(in_child(store_to_read_only), exited_with(40 + SEGV_ACCERR));
}

void store_after_unmap()
{
	volatile uint8_t *p = map_anon(2 * PAGE, PROT_READ | PROT_WRITE);
	if (!p)
		_exit(11);
	p[PAGE] = 1;
	if (sc_munmap(p + PAGE, PAGE))
		_exit(12);
	segv_target = p + PAGE;
	catch_segv();
	p[PAGE] = 2;
	_exit(13);
}

TEST(Segv, AccessWithoutMappingIsAMappingError)
{
	EXPECT_EQ(in_child(store_after_unmap), exited_with(40 + SEGV_MAPERR));
}

void read_address_zero()
{
	// Default action: the child dies of SIGSEGV and the kernel reports it.
	(void)*reinterpret_cast<volatile int *>(uintptr_t(0));
	_exit(13);
}

TEST(Segv, ReadOfAddressZeroKillsWithSigsegv)
{
	int status = in_child(read_address_zero);
	EXPECT_EQ(status & 0x7f, SIGSEGV) << status;
}

// ---- Fork: each side's stores stay its own -------------------------------


TEST(Fork, StoresOnBothSidesStayPrivate)
{
	volatile uint8_t *p = map_anon(2 * PAGE, PROT_READ | PROT_WRITE);
	ASSERT_TRUE(p != nullptr);
	p[0] = 'A';
	p[PAGE] = 'B';

	long pid = sc_fork();
	if (pid == 0) {
		// 1: the child saw the parent's store; 2: its own was lost.
		p[0] = 'C';
		for (int i = 0; i < 20; i++)
			sc_sched_yield();
		if (p[PAGE] != 'B')
			_exit(1);
		_exit(p[0] == 'C' ? 0 : 2);
	}
	ASSERT_GT(pid, 0);
	p[0] = 'P';
	p[PAGE] = 'Q';
	int status = -1;
	ASSERT_EQ(sc_wait4(pid, &status, 0, nullptr), pid);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(p[0], 'P');
	EXPECT_EQ(p[PAGE], 'Q');
	EXPECT_EQ(sc_munmap(p, 2 * PAGE), 0);
}

// ---- Fork while a thread stores on another processor ---------------------

volatile uint32_t *storer_word;
volatile int storer_state;	// 1 running (stored at least once), 2 asked to stop, 3 stopped
alignas(16) uint8_t storer_stack[16384];

void storer()
{
	pin_to_cpu(1);
	uint32_t n = 0;
	while (__atomic_load_n(&storer_state, __ATOMIC_ACQUIRE) != 2) {
		*storer_word = ++n;
		if (n == 1)
			__atomic_store_n(&storer_state, 1, __ATOMIC_RELEASE);
	}
	__atomic_store_n(&storer_state, 3, __ATOMIC_RELEASE);
}

TEST(Fork, ThreadStoringOnAnotherCpuNeverChangesTheChildsCopy)
{
	if (online_cpus() < 2)
		GTEST_SKIP() << "one processor";
	volatile uint8_t *p = map_anon(PAGE, PROT_READ | PROT_WRITE);
	ASSERT_TRUE(p != nullptr);
	storer_word = reinterpret_cast<volatile uint32_t *>(p + 64);
	*storer_word = 0;
	ASSERT_EQ(pin_to_cpu(0), 0);

	storer_state = 0;
	ASSERT_GT(spawn_thread(storer, storer_stack + sizeof(storer_stack)), 0);
	while (__atomic_load_n(&storer_state, __ATOMIC_ACQUIRE) != 1)
		sc_sched_yield();

	// The other processor holds a writable translation of the page; the fork
	// write-protects it and must take that translation away, or the storer
	// keeps writing into the page the child now shares.
	for (int round = 0; round < 20; round++) {
		long pid = sc_fork();
		if (pid == 0) {
			uint32_t first = *storer_word;
			for (int i = 0; i < 200; i++) {
				if (*storer_word != first)
					_exit(1);
				sc_sched_yield();
			}
			_exit(0);
		}
		ASSERT_GT(pid, 0);
		int status = -1;
		ASSERT_EQ(sc_wait4(pid, &status, 0, nullptr), pid);
		ASSERT_EQ(status, 0) << "round " << round;
	}
	__atomic_store_n(&storer_state, 2, __ATOMIC_RELEASE);
	while (__atomic_load_n(&storer_state, __ATOMIC_ACQUIRE) != 3)
		sc_sched_yield();
	EXPECT_GT(*storer_word, 0u);
}

} // namespace
