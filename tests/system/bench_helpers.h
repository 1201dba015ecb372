// What the benchmark programs share, for tests/system/bench.py, which boots
// them under QEMU -icount: guest Count cycles, the best of a few rounds, the
// floor (a call with a number past the table: entry, ENOSYS, fast exit, no
// handler) and the report lines, each benchmark also against the floor.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int ROUNDS = 5;
constexpr unsigned int CALLS = 256;
constexpr const char *FLOOR = "entry_syscall_floor";
constexpr unsigned long ENOSYS_NR = ENOSYS;

// CP0 Count through rdhwr $2: one tick every two processor cycles.
[[maybe_unused]] unsigned long count()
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

[[maybe_unused]] void report(const char *name, unsigned long cycles, unsigned int ops)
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
[[maybe_unused]] unsigned long bare_call(unsigned long nr, unsigned long *err)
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

// Measures the floor: the calls that went wrong (0 expected).
[[maybe_unused]] unsigned long measure_floor()
{
	unsigned long bad = 0;

	floor_cycles = best_of([&] {
		for (unsigned int i = 0; i < CALLS; i++) {
			unsigned long err;
			if (bare_call(4470, &err) != ENOSYS_NR || !err)
				bad++;
		}
	});
	report(FLOOR, floor_cycles, CALLS);
	return bad;
}

}  // namespace
