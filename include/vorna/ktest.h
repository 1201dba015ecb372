// In-kernel test suites, linked only into test images and selected with "ktest=".
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct ktest_case {
	const char *name;
	void (*run)();
};

struct ktest_suite {
	const char *name;
	const ktest_case *cases;
	unsigned int count;
};

// Record a failed check of the running case; the case goes on.
void ktest_fail(const char *file, int line, const char *expr);

#define KTEST_EXPECT(cond) \
	do { if (!(cond)) ktest_fail(__FILE__, __LINE__, #cond); } while (0)

#define KTEST_SUITE(id, suite_name, ...)                                           \
	static const ktest_case id##_cases[] = { __VA_ARGS__ };                    \
	static const ktest_suite id##_suite = { suite_name, id##_cases,            \
		sizeof(id##_cases) / sizeof(id##_cases[0]) };                     \
	static const ktest_suite *id##_ptr __used __section(".ktest.suites") = &id##_suite

// Timings on the emulator: host load can hold up the guest's ticks and
// interrupts, never bring them forward. A case that bounds how late something
// happens runs its measurement up to `tries` times and passes on the first
// run within bounds; a real fault misses on every run. Bounds that load cannot
// break (nothing early) are checked inside the measurement on every run.
template <typename Measure> bool ktest_within_tries(int tries, Measure measure)
{
	for (int i = 0; i < tries; i++)
		if (measure())
			return true;
	return false;
}

// Guest benchmarks live in suites named "bench" ("ktest=bench" runs them all).
// A round times a batch of `ops` operations and returns the get_cycles() it
// took; the cheapest of KTEST_BENCH_ROUNDS rounds is reported, so that an
// interrupt landing in a round does not count. "make bench" reads the line
// "bench: NAME: CYCLES cycles per OPS" and, the emulator counting instructions,
// turns it into instructions per operation.
constexpr int KTEST_BENCH_ROUNDS = 64;

void ktest_bench_report(const char *name, unsigned long cycles, unsigned int ops);

template <typename Round> void ktest_bench(const char *name, unsigned int ops, Round round)
{
	unsigned long best = ~0ul;

	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		unsigned long cycles = round();
		if (cycles < best)
			best = cycles;
	}
	ktest_bench_report(name, best, ops);
}

// Runs the suites named on the command line (test images only; a no-op otherwise).
void ktest_main(const char *command_line);
