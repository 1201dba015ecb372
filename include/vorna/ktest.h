// In-kernel test suites, linked only into test images and selected with "ktest=".
#pragma once

#include <vorna/compiler.h>
#include <vorna/cpumask.h>
#include <vorna/timer.h>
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

// KTEST_EXPECT that also ends the running case at once when the check fails,
// for a check the rest of the case depends on (an allocation, a lookup). The
// case ends by a `return` from the function the macro is written in, so use
// it only in the case function's own body. In a void helper the return ends
// the helper alone: the case goes on after the call, with the failure
// recorded; a case that cannot go on then asks KTEST_ASSERT(!ktest_failed()).
// Not in a callback, handler or lambda that a case hands elsewhere.
#define KTEST_ASSERT(cond) \
	do { if (!(cond)) { ktest_fail(__FILE__, __LINE__, #cond); return; } } while (0)

// Has the running case recorded a failed check?
bool ktest_failed();

// The end of a case's helper thread once its work is done: sleeps until
// kthread_stop asks it to return, and returns 0.
int ktest_sleep_until_stopped();

// Polls cond once a tick for up to five seconds; its last answer.
template <typename Cond> bool ktest_wait_until(Cond cond)
{
	// The first sighting counts: asking again could see a state that has
	// since moved on (a running thread briefly off its processor).
	for (int i = 0; i < 500; i++) {
		if (cond())
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return cond();
}

// Holds the running case on one processor for a scope, then gives it back the
// processors it was allowed before (the runner stays where it started).
class ktest_pin_cpu {
public:
	explicit ktest_pin_cpu(unsigned int cpu);
	~ktest_pin_cpu();
	ktest_pin_cpu(const ktest_pin_cpu &) = delete;
	ktest_pin_cpu &operator=(const ktest_pin_cpu &) = delete;

private:
	cpumask saved;
};

// A checked value as a failed comparison prints it: integers (and enums, by
// their underlying type) in decimal, unsigned ones also in hexadecimal; bool
// as "true" or "false"; pointers in hexadecimal or as "nullptr".
struct ktest_value {
	enum kind_t : u8 { SIGNED, UNSIGNED, BOOL, POINTER } kind;
	u64 bits;
};

// Whether integer type T is signed (not a builtin that host C++ libraries keep
// for a name of their own).
template <typename T> constexpr bool ktest_signed = static_cast<T>(-1) < static_cast<T>(0);

template <typename T> ktest_value ktest_value_of(T *v)
{
	return {ktest_value::POINTER, reinterpret_cast<uintptr_t>(v)};
}

template <typename T> ktest_value ktest_value_of(T v)
{
	if constexpr (__is_same(T, bool))
		return {ktest_value::BOOL, v};
	else if constexpr (__is_same(T, decltype(nullptr)))
		return {ktest_value::POINTER, 0};
	else if constexpr (__is_enum(T))
		return ktest_value_of(static_cast<__underlying_type(T)>(v));
	else if constexpr (__is_integral(T))
		return {ktest_signed<T> ? ktest_value::SIGNED : ktest_value::UNSIGNED,
			static_cast<u64>(v)};
	else
		static_assert(sizeof(T) == 0, "KTEST_EXPECT_EQ compares integers, enums, bool and "
					      "pointers; check other values with KTEST_EXPECT");
}

// Integers compare by value whatever their types: a negative number never
// equals an unsigned one, however the language would convert them. Everything
// else compares with ==.
template <typename A, typename B> constexpr bool ktest_equal(A a, B b)
{
	constexpr bool int_a = __is_integral(A) && !__is_same(A, bool);
	constexpr bool int_b = __is_integral(B) && !__is_same(B, bool);

	if constexpr (int_a && int_b) {
		if constexpr (ktest_signed<A> && !ktest_signed<B>)
			if (a < 0)
				return false;
		if constexpr (ktest_signed<B> && !ktest_signed<A>)
			if (b < 0)
				return false;
		return static_cast<u64>(a) == static_cast<u64>(b);
	} else {
		return a == b;
	}
}

void ktest_fail_eq(const char *file, int line, const char *expr_a, const char *expr_b,
		   ktest_value a, ktest_value b);

// Each side is evaluated once; true when they are equal.
template <typename A, typename B>
bool ktest_expect_eq(const char *file, int line, const char *expr_a, const char *expr_b, A a, B b)
{
	if (ktest_equal(a, b))
		return true;
	ktest_fail_eq(file, line, expr_a, expr_b, ktest_value_of(a), ktest_value_of(b));
	return false;
}

// KTEST_EXPECT(a == b) that prints both expressions and both values on failure.
#define KTEST_EXPECT_EQ(a, b) \
	((void)ktest_expect_eq(__FILE__, __LINE__, #a, #b, (a), (b)))

// KTEST_EXPECT_EQ that ends the running case on failure, as KTEST_ASSERT does.
#define KTEST_ASSERT_EQ(a, b) \
	do { if (!ktest_expect_eq(__FILE__, __LINE__, #a, #b, (a), (b))) return; } while (0)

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
