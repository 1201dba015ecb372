// Costs of page faults on anonymous memory in guest Count cycles, against the
// floor of bench_helpers.h: the first store to a page (a zeroed page of its
// own), the first read (the shared zero page mapped read-only) and a store to
// a page a forked child still shares (the copy). Each round maps fresh
// memory; only the accesses are timed.
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>

#include "bench_helpers.h"
#include "proc_helpers.h"

namespace {

constexpr unsigned int PAGES = 64;
constexpr unsigned long PAGE = 4096;

// Best of ROUNDS rounds; each maps PAGES pages, prepares them, and has
// touch(p) timed.
template <typename Prepare, typename Touch, typename Finish>
unsigned long best_round(long prot, Prepare prepare, Touch touch, Finish finish, unsigned long *bad)
{
	unsigned long best = ~0ul;

	for (int i = 0; i < ROUNDS; i++) {
		volatile uint8_t *p = map_anon(PAGES * PAGE, prot);
		if (!p) {
			++*bad;
			continue;
		}
		prepare(p);
		unsigned long start = count();
		touch(p);
		unsigned long spent = count() - start;
		if (spent < best)
			best = spent;
		finish(p);
		if (sc_munmap(const_cast<uint8_t *>(p), PAGES * PAGE))
			++*bad;
	}
	return best;
}

void nothing(volatile uint8_t *) {}

void store_each(volatile uint8_t *p)
{
	for (unsigned int i = 0; i < PAGES; i++)
		p[i * PAGE] = static_cast<uint8_t>(i + 1);
}

long sleeper = -1;

}  // namespace

// The floor comes first: the cases run in file order.
TEST(fault_bench, syscall_floor)
{
	NEEDS_GUEST_COUNT();
	EXPECT_EQ(measure_floor(), 0ul);
}

TEST(fault_bench, anon_write_fault)
{
	NEEDS_GUEST_COUNT();
	ASSERT_NE(floor_cycles, 0ul);
	unsigned long bad = 0;
	unsigned long cycles = best_round(PROT_READ | PROT_WRITE, nothing, store_each, [&](volatile uint8_t *p) {
		for (unsigned int i = 0; i < PAGES; i++)
			if (p[i * PAGE] != static_cast<uint8_t>(i + 1))
				bad++;
	}, &bad);
	EXPECT_EQ(bad, 0ul);
	report("anon_write_fault", cycles, PAGES);
}

TEST(fault_bench, zero_page_read_fault)
{
	NEEDS_GUEST_COUNT();
	ASSERT_NE(floor_cycles, 0ul);
	unsigned long bad = 0, sum = 0;
	unsigned long cycles = best_round(PROT_READ | PROT_WRITE, nothing, [&](volatile uint8_t *p) {
		for (unsigned int i = 0; i < PAGES; i++)
			sum += p[i * PAGE];
	}, nothing, &bad);
	EXPECT_EQ(bad, 0ul);
	EXPECT_EQ(sum, 0ul);
	report("zero_page_read_fault", cycles, PAGES);
}

TEST(fault_bench, cow_write_fault)
{
	NEEDS_GUEST_COUNT();
	ASSERT_NE(floor_cycles, 0ul);
	unsigned long bad = 0;
	// A sleeping child keeps every page shared until it is killed after the round.
	unsigned long cycles = best_round(PROT_READ | PROT_WRITE, [&](volatile uint8_t *p) {
		store_each(p);
		// The child sleeps in pause; the yields let it get there before the
		// timed part starts.
		sleeper = sc_fork();
		if (sleeper == 0) {
			for (;;)
				sc_pause();
		}
		for (int i = 0; i < 3; i++)
			sc_sched_yield();
		if (sleeper < 0)
			bad++;
	}, [](volatile uint8_t *p) {
		for (unsigned int i = 0; i < PAGES; i++)
			p[i * PAGE] = 0xee;
	}, [&](volatile uint8_t *p) {
		if (sleeper > 0) {
			sc_kill(sleeper, SIGKILL);
			if (child_status(sleeper) != killed_by(SIGKILL))
				bad++;
		}
		if (p[0] != 0xee || p[(PAGES - 1) * PAGE] != 0xee)
			bad++;
	}, &bad);
	EXPECT_EQ(bad, 0ul);
	report("cow_write_fault", cycles, PAGES);
}
