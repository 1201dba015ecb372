// Time units: jiffies, milliseconds, microseconds, nanoseconds, timespec64 and
// calendar dates, with the boundary values where rounding and saturation change.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/time64.h>
#include <vorna/timecounter.h>
#include <warn_record.h>

TEST(TimeUnits, MsecsAndUsecsToJiffies)
{
	struct { unsigned int in; unsigned long msecs, usecs; } cases[] = {
		{0, 0, 0},
		{1, 1, 1},
		{10, 1, 1},
		{11, 2, 1},
		{10000, 1000, 1},
		{10001, 1001, 2},
		{0x7fffffff, 214748365, 214749},
		{0x80000000u, JIFFIES_SATURATED, 214749},
		{0xffffb1e0u, JIFFIES_SATURATED, 429495},
		{0xffffb1e1u, JIFFIES_SATURATED, JIFFIES_SATURATED},
		{0xffffffffu, JIFFIES_SATURATED, JIFFIES_SATURATED},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(__msecs_to_jiffies(c.in), c.msecs) << c.in;
		EXPECT_EQ(msecs_to_jiffies(c.in), c.msecs) << c.in;
		EXPECT_EQ(__usecs_to_jiffies(c.in), c.usecs) << c.in;
	}
}

TEST(TimeUnits, JiffiesToSmallerUnitsWrapAt32Bits)
{
	EXPECT_EQ(jiffies_to_msecs(1), 10u);
	EXPECT_EQ(jiffies_to_usecs(3), 30000u);
	// 429496730 * 10 = 2^32 + 4
	EXPECT_EQ(jiffies_to_msecs(429496730), 4u);
	EXPECT_EQ(jiffies64_to_msecs(429496730), 4294967300ull);
	EXPECT_EQ(jiffies64_to_nsecs(0x100000000ull), 0x100000000ull * 10000000);
}

TEST(TimeUnits, TickComparisonsSurviveTheWrap)
{
	const unsigned long max = ~0ul, half = max / 2;
	struct { unsigned long a, b; bool after, after_eq; } cases[] = {
		{ 1, 0, true, true },
		{ 0, 0, false, true },
		{ 0, max, true, true },		// one tick past the wrap
		{ 5, max - 5, true, true },
		{ max, 0, false, false },
		{ half, 0, true, true },	// the largest distance still ordered
	};
	for (const auto &c : cases) {
		EXPECT_EQ(time_after(c.a, c.b), c.after) << c.a << " " << c.b;
		EXPECT_EQ(time_before(c.b, c.a), c.after) << c.a << " " << c.b;
		EXPECT_EQ(time_after_eq(c.a, c.b), c.after_eq) << c.a << " " << c.b;
		EXPECT_EQ(time_before_eq(c.b, c.a), c.after_eq) << c.a << " " << c.b;
	}
}

TEST(TimeUnits, NanosecondsToJiffiesRoundDown)
{
	EXPECT_EQ(nsecs_to_jiffies(9999999), 0ul);
	EXPECT_EQ(nsecs_to_jiffies(10000000), 1ul);
	EXPECT_EQ(nsecs_to_jiffies64(0xffffffffffffffffull), 1844674407370ull);
	// Only the low 32 bits of the 64-bit quotient.
	EXPECT_EQ(nsecs_to_jiffies(0xffffffffffffffffull), static_cast<unsigned long>(1844674407370ull & 0xffffffff));
	EXPECT_EQ(nsec_to_clock_t(25000000), 2ull);
	EXPECT_EQ(jiffies_to_clock_t(1234), 1234);
	EXPECT_EQ(clock_t_to_jiffies(1234), 1234ul);
}

TEST(TimeUnits, TimespecToJiffies)
{
	struct { time64_t sec; s32 nsec; unsigned long j; } cases[] = {
		{0, 0, 0},
		{0, 1, 1},
		{0, 10000000, 1},
		{0, 10000001, 2},
		{1, 0, 100},
		{1, 999999999, 200},
		{10737417, 999999999, 1073741800},
		{10737418, 0, 0x3fffffe8},
		{-1, 0, 0x3fffffe8},
	};
	for (const auto &c : cases) {
		timespec64 ts = {c.sec, c.nsec};
		EXPECT_EQ(timespec64_to_jiffies(&ts), c.j) << c.sec << "." << c.nsec;
	}
}

TEST(TimeUnits, JiffiesToTimespec)
{
	timespec64 ts;

	jiffies_to_timespec64(0, &ts);
	EXPECT_EQ(ts.tv_sec, 0);
	EXPECT_EQ(ts.tv_nsec, 0);
	jiffies_to_timespec64(12345, &ts);
	EXPECT_EQ(ts.tv_sec, 123);
	EXPECT_EQ(ts.tv_nsec, 450000000);
	jiffies_to_timespec64(0xffffffff, &ts);
	EXPECT_EQ(ts.tv_sec, 42949672);
	EXPECT_EQ(ts.tv_nsec, 950000000);
	// And back, with no loss on whole ticks.
	EXPECT_EQ(timespec64_to_jiffies(&ts), 0x3fffffe8ul);	// beyond the cap
	jiffies_to_timespec64(1073741799, &ts);
	EXPECT_EQ(timespec64_to_jiffies(&ts), 1073741799ul);
}

TEST(TimeUnits, NanosecondsToTimespecFloors)
{
	struct { s64 ns; time64_t sec; s32 nsec; } cases[] = {
		{0, 0, 0},
		{1, 0, 1},
		{1999999999, 1, 999999999},
		{-1, -1, 999999999},
		{-999999999, -1, 1},
		{-1000000000, -1, 0},
		{-1000000001, -2, 999999999},
		{INT64_MAX, 9223372036, 854775807},
		{INT64_MIN, -9223372037, 145224192},
	};
	for (const auto &c : cases) {
		timespec64 ts = ns_to_timespec64(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	kernel_old_timeval tv = ns_to_kernel_old_timeval(-1);
	EXPECT_EQ(tv.tv_sec, -1);
	EXPECT_EQ(tv.tv_usec, 999999);
	tv = ns_to_kernel_old_timeval(0x100000000ll * NSEC_PER_SEC + 1500);
	EXPECT_EQ(tv.tv_sec, 0);	// the low 32 bits of the seconds
	EXPECT_EQ(tv.tv_usec, 1);
}

TEST(TimeUnits, Mktime)
{
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(1969, 12, 31, 23, 59, 59), -1);
	EXPECT_EQ(mktime64(2000, 2, 29, 0, 0, 0), 951782400);
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0) - mktime64(2000, 2, 29, 0, 0, 0), 86400);
	EXPECT_EQ(mktime64(1999, 12, 31, 24, 0, 0), mktime64(2000, 1, 1, 0, 0, 0));
	EXPECT_EQ(mktime64(2016, 12, 31, 23, 59, 60), mktime64(2017, 1, 1, 0, 0, 0));
	EXPECT_EQ(mktime64(2038, 1, 19, 3, 14, 8), 0x80000000ll);
	EXPECT_EQ(mktime64(2100, 3, 1, 0, 0, 0) - mktime64(2100, 2, 28, 0, 0, 0), 86400);
}

TEST(TimeUnits, NormalisedTimespec)
{
	timespec64 ts;

	set_normalized_timespec64(&ts, 5, 2500000000ll);
	EXPECT_EQ(ts.tv_sec, 7);
	EXPECT_EQ(ts.tv_nsec, 500000000);
	set_normalized_timespec64(&ts, 5, -1);
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 999999999);
	set_normalized_timespec64(&ts, 0, -2000000000ll);
	EXPECT_EQ(ts.tv_sec, -2);
	EXPECT_EQ(ts.tv_nsec, 0);
}

TEST(TimeUnits, AddSafeSaturates)
{
	unsigned int before = warn_count;
	struct { timespec64 a, b, sum; } cases[] = {
		{{1, 600000000}, {2, 500000000}, {4, 100000000}},
		{{TIME64_MAX - 1, 0}, {1, 999999999}, {TIME64_MAX, 999999999}},
		{{TIME64_MAX, 500000000}, {0, 500000000}, {TIME64_MAX, 0}},
		{{TIME64_MAX, 0}, {1, 0}, {TIME64_MAX, 0}},
		{{TIME64_MAX / 2 + 1, 0}, {TIME64_MAX / 2 + 1, 0}, {TIME64_MAX, 0}},
	};
	for (const auto &c : cases) {
		timespec64 r = timespec64_add_safe(c.a, c.b);
		EXPECT_EQ(r.tv_sec, c.sum.tv_sec) << c.a.tv_sec << " + " << c.b.tv_sec;
		EXPECT_EQ(r.tv_nsec, c.sum.tv_nsec) << c.a.tv_sec << " + " << c.b.tv_sec;
	}
	EXPECT_EQ(warn_count, before);
}

// A negative operand is a caller's fault: it is reported, and the result is the
// true sum, not a saturated time far in the future.
TEST(TimeUnits, AddSafeWarnsOnNegativeOperand)
{
	unsigned int before = warn_count;
	timespec64 r = timespec64_add_safe({-5, 0}, {3, 500000000});

	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(r.tv_sec, -2);
	EXPECT_EQ(r.tv_nsec, 500000000);
}

TEST(TimeUnits, KtimeAndTimespec)
{
	timespec64 ts = {3, 250};
	EXPECT_EQ(timespec64_to_ktime(ts), 3000000250ll);
	EXPECT_EQ(ktime_set(KTIME_SEC_MAX, 0), KTIME_MAX);
	EXPECT_EQ(timespec64_to_ns(&ts), 3000000250ll);
	timespec64 back = ktime_to_timespec64(-1500000000ll);
	EXPECT_EQ(back.tv_sec, -2);
	EXPECT_EQ(back.tv_nsec, 500000000);
	timespec64 a = {1, 5}, b = {1, 7};
	EXPECT_LT(timespec64_compare(&a, &b), 0);
	EXPECT_GT(timespec64_compare(&b, &a), 0);
	timespec64 d = timespec64_sub(a, b);
	EXPECT_EQ(d.tv_sec, -1);
	EXPECT_EQ(d.tv_nsec, 999999998);
}

// A 16-bit counter with 3 fraction bits: 1 count = 2.5 ns.
namespace {

u64 fake_cycles;
u64 fake_read(const cyclecounter *) { return fake_cycles; }
const cyclecounter fake_cc = {fake_read, 0xffff, 20, 3};

}

// Reading the 64-bit layout keeps only the low half of the nanoseconds word;
// nothing is validated, so a caller sees out-of-range values as they were.
TEST(TimeUserCopy, GetTimespec64TakesLowNanosecondHalf)
{
	struct { s64 sec, nsec_word; time64_t want_sec; s32 want_nsec; } cases[] = {
		{5, 123, 5, 123},
		{5, static_cast<s64>(0xdeadbeef00000000ull) | 123, 5, 123},	// padding ignored
		{-7, 0xffffffffll, -7, -1},
		{1, 1000000000, 1, 1000000000},
		{INT64_MAX, 999999999, INT64_MAX, 999999999},
	};
	for (const auto &c : cases) {
		user_timespec64 u = {c.sec, c.nsec_word};
		timespec64 ts = {1, 1};
		EXPECT_EQ(get_timespec64(&ts, &u), 0);
		EXPECT_EQ(ts.tv_sec, c.want_sec);
		EXPECT_EQ(ts.tv_nsec, c.want_nsec);
	}
}

TEST(TimeUserCopy, PutTimespec64SignExtendsNanoseconds)
{
	user_timespec64 u = {0x1111, 0x2222};
	timespec64 ts = {-3, 999999999};
	EXPECT_EQ(put_timespec64(&ts, &u), 0);
	EXPECT_EQ(u.tv_sec, -3);
	EXPECT_EQ(u.tv_nsec, 999999999);
	ts = {0, -1};
	EXPECT_EQ(put_timespec64(&ts, &u), 0);
	EXPECT_EQ(u.tv_nsec, -1);	// all 64 bits set
}

TEST(TimeUserCopy, Old32BitLayoutSignExtendsAndTruncatesSeconds)
{
	struct { s32 sec, nsec; time64_t want_sec; } cases[] = {
		{-1, 5, -1},
		{INT32_MIN, 0, INT32_MIN},
		{INT32_MAX, 999999999, INT32_MAX},
	};
	for (const auto &c : cases) {
		old_timespec32 u = {c.sec, c.nsec};
		timespec64 ts;
		EXPECT_EQ(get_old_timespec32(&ts, &u), 0);
		EXPECT_EQ(ts.tv_sec, c.want_sec);
		EXPECT_EQ(ts.tv_nsec, c.nsec);
	}
	old_timespec32 u = {};
	timespec64 ts = {0x100000005ll, 42};	// only the low 32 bits are written
	EXPECT_EQ(put_old_timespec32(&ts, &u), 0);
	EXPECT_EQ(u.tv_sec, 5);
	EXPECT_EQ(u.tv_nsec, 42);
}

// The interval half is copied before the value half: a fault in the value
// leaves the interval done and reports -EFAULT.
TEST(TimeUserCopy, IntervalPairsFaultInTheSecondHalf)
{
	user_itimerspec64 u = {{1, 2}, {3, 4}};
	itimerspec64 it = {{0, 0}, {9, 9}};

	test_user_fault_from(&u.it_value);
	EXPECT_EQ(get_itimerspec64(&it, &u), -EFAULT);
	EXPECT_EQ(it.it_interval.tv_sec, 1);
	EXPECT_EQ(it.it_interval.tv_nsec, 2);
	EXPECT_EQ(it.it_value.tv_sec, 9);

	itimerspec64 out = {{7, 8}, {10, 11}};
	user_itimerspec64 w = {{0, 0}, {0, 0}};
	test_user_fault_from(&w.it_value);
	EXPECT_EQ(put_itimerspec64(&out, &w), -EFAULT);
	EXPECT_EQ(w.it_interval.tv_sec, 7);
	EXPECT_EQ(w.it_value.tv_sec, 0);

	old_itimerspec32 o = {{1, 2}, {3, 4}};
	test_user_fault_from(&o.it_value.tv_nsec);	// part of the value unreadable
	EXPECT_EQ(get_old_itimerspec32(&it, &o), -EFAULT);
	EXPECT_EQ(it.it_interval.tv_sec, 1);
	test_user_fault_from(&o);
	EXPECT_EQ(put_old_itimerspec32(&out, &o), -EFAULT);
	EXPECT_EQ(o.it_interval.tv_sec, 1);		// nothing written
	timespec64 ts;
	EXPECT_EQ(get_timespec64(&ts, reinterpret_cast<user_timespec64 *>(&o)), -EFAULT);
	test_user_fault_from(nullptr);

	EXPECT_EQ(get_old_itimerspec32(&it, &o), 0);
	EXPECT_EQ(it.it_value.tv_sec, 3);
	EXPECT_EQ(it.it_value.tv_nsec, 4);
	EXPECT_EQ(put_old_itimerspec32(&out, &o), 0);
	EXPECT_EQ(o.it_value.tv_sec, 10);
	EXPECT_EQ(o.it_value.tv_nsec, 11);
	EXPECT_EQ(get_itimerspec64(&it, &u), 0);
	EXPECT_EQ(it.it_value.tv_nsec, 4);
}

TEST(TimeCounter, ReadCarriesFractionAndWraps)
{
	timecounter tc;

	fake_cycles = 0xfff0;
	timecounter_init(&tc, &fake_cc, 1000);
	EXPECT_EQ(tc.mask, 7u);
	fake_cycles = 0xfff1;
	EXPECT_EQ(timecounter_read(&tc), 1002u);	// 2.5 ns, half a nanosecond kept
	fake_cycles = 0xfff2;
	EXPECT_EQ(timecounter_read(&tc), 1005u);	// and added back
	fake_cycles = 0x0002;	// wrapped: 16 counts on
	EXPECT_EQ(timecounter_read(&tc), 1045u);
}

TEST(TimeCounter, StampBeforeLastReadLiesInThePast)
{
	timecounter tc;

	fake_cycles = 0x100;
	timecounter_init(&tc, &fake_cc, 1000000);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x104), 1000010u);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0xfc), 999990u);
	fake_cycles = 0x2;
	timecounter_init(&tc, &fake_cc, 1000000);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0xfffe), 999990u);	// across the wrap
	EXPECT_EQ(tc.cycle_last, 0x2u);
}
