// 64-bit division, the product-then-divide and the square roots against a table
// of results worked out beforehand, plus the cases the arithmetic is known for.
// On the target this is the project's own division; on the host every row is also
// held against native arithmetic.
#include <gtest/gtest.h>
#include <vorna/math.h>
#include <vorna/math64.h>

#include "math64_cases.h"

TEST(Math64, UnsignedTable)
{
	for (const auto &c : u64_divs) {
		u64 rem = ~0ULL;
		EXPECT_EQ(div64_u64_rem(c.n, c.d, &rem), c.q) << c.n << " / " << c.d;
		EXPECT_EQ(rem, c.r) << c.n << " % " << c.d;
		EXPECT_EQ(div64_u64(c.n, c.d), c.q) << c.n << " / " << c.d;
#ifdef VORNA_HOSTED
		EXPECT_EQ(c.n / c.d, c.q);
		EXPECT_EQ(c.n % c.d, c.r);
#endif
	}
	for (const auto &c : u32_divs) {
		u32 rem = ~0u;
		EXPECT_EQ(div_u64_rem(c.n, c.d, &rem), c.q) << c.n << " / " << c.d;
		EXPECT_EQ(rem, c.r) << c.n << " % " << c.d;
		EXPECT_EQ(div_u64(c.n, c.d), c.q);
#ifdef VORNA_HOSTED
		EXPECT_EQ(c.n / c.d, c.q);
		EXPECT_EQ(c.n % c.d, c.r);
#endif
	}
}

TEST(Math64, SignedTable)
{
	for (const auto &c : s64_divs) {
		EXPECT_EQ(div64_s64(c.n, c.d), c.q) << c.n << " / " << c.d;
#ifdef VORNA_HOSTED
		if (!(c.n == INT64_MIN && c.d == -1)) {
			EXPECT_EQ(c.n / c.d, c.q);
		}
#endif
	}
	for (const auto &c : s32_divs) {
		s32 rem = 12345;
		EXPECT_EQ(div_s64_rem(c.n, c.d, &rem), c.q) << c.n << " / " << c.d;
		EXPECT_EQ(rem, c.r) << c.n << " % " << c.d;
		EXPECT_EQ(div_s64(c.n, c.d), c.q);
#ifdef VORNA_HOSTED
		if (!(c.n == INT64_MIN && c.d == -1)) {
			EXPECT_EQ(c.n / c.d, c.q);
			EXPECT_EQ(c.n % c.d, c.r);
		}
#endif
	}
}

TEST(Math64, KnownCases)
{
	s32 rem;

	EXPECT_EQ(div_s64_rem(-7, 2, &rem), -3);
	EXPECT_EQ(rem, -1);
	EXPECT_EQ(div_s64_rem(7, -2, &rem), -3);
	EXPECT_EQ(rem, 1);
	EXPECT_EQ(div_s64_rem(-7, -2, &rem), 3);
	EXPECT_EQ(rem, -1);

	u64 urem = 1;
	EXPECT_EQ(div64_u64(~0ULL, (1ULL << 32) + 1), 0xffffffffULL);
	EXPECT_EQ(div64_u64_rem(~0ULL, (1ULL << 32) + 1, &urem), 0xffffffffULL);
	EXPECT_EQ(urem, 0u);
	EXPECT_EQ(div64_s64(INT64_MIN, -1), INT64_MIN);

	EXPECT_EQ(iter_div_u64_rem(3000000005ULL, 1000000000, &urem), 3u);
	EXPECT_EQ(urem, 5u);
	EXPECT_EQ(iter_div_u64_rem(999, 1000, &urem), 0u);
	EXPECT_EQ(urem, 999u);
}

TEST(Math64, MulDivTable)
{
	for (const auto &c : mul_divs) {
		EXPECT_EQ(mul_u64_u64_div_u64(c.a, c.b, c.c), c.q) << c.a << " * " << c.b << " / " << c.c;
#ifdef VORNA_HOSTED
		unsigned __int128 q = static_cast<unsigned __int128>(c.a) * c.b / c.c;
		EXPECT_EQ(q >> 64 ? ~0ULL : static_cast<u64>(q), c.q);
#endif
	}
	EXPECT_EQ(mul_u64_u64_div_u64(1ULL << 63, 4, 2), ~0ULL);
	EXPECT_EQ(mul_u64_u64_div_u64(1ULL << 40, 1ULL << 40, 1ULL << 30), 1ULL << 50);
}

TEST(Math64, SquareRoots)
{
	for (const auto &c : sqrts) {
		EXPECT_EQ(int_sqrt64(c.x), c.root) << c.x;
		if (c.x <= 0xffffffffULL) {
			EXPECT_EQ(int_sqrt(static_cast<unsigned long>(c.x)), c.root) << c.x;
		}
	}
	EXPECT_EQ(int_sqrt(15), 3u);
	EXPECT_EQ(int_sqrt(16), 4u);
	EXPECT_EQ(int_sqrt(0xffffffffUL), 65535u);
	EXPECT_EQ(int_sqrt64(~0ULL), 4294967295u);
}

TEST(Math, GcdLcmPow)
{
	struct {
		unsigned long a, b, gcd, lcm;
	} const cases[] = {
		{0, 0, 0, 0}, {0, 7, 7, 0}, {7, 0, 7, 0}, {12, 18, 6, 36}, {4, 6, 2, 12},
		{1, 1, 1, 1}, {17, 5, 1, 85}, {48, 48, 48, 48}, {1024, 96, 32, 3072},
		{0x80000000UL, 0x40000000UL, 0x40000000UL, 0x80000000UL},
		{4294967291UL, 65521, 1, 0}, // the multiple does not fit 32 bits; only gcd checked
		{3 * 5 * 7 * 64, 5 * 7 * 11 * 8, 5 * 7 * 8, 3 * 5 * 7 * 11 * 64},
	};

	for (const auto &c : cases) {
		EXPECT_EQ(gcd(c.a, c.b), c.gcd) << c.a << ", " << c.b;
		EXPECT_EQ(gcd(c.b, c.a), c.gcd) << c.b << ", " << c.a;
		if (c.lcm || !c.a || !c.b) {
			EXPECT_EQ(lcm(c.a, c.b), c.lcm) << c.a << ", " << c.b;
		}
	}
	EXPECT_EQ(lcm_not_zero(0, 5), 5u);
	EXPECT_EQ(lcm_not_zero(5, 0), 5u);
	EXPECT_EQ(lcm_not_zero(0, 0), 0u);
	EXPECT_EQ(lcm_not_zero(4, 6), 12u);

	EXPECT_EQ(int_pow(0, 0), 1u);
	EXPECT_EQ(int_pow(7, 0), 1u);
	EXPECT_EQ(int_pow(0, 5), 0u);
	EXPECT_EQ(int_pow(3, 40), 12157665459056928801ULL);
	EXPECT_EQ(int_pow(10, 19), 10000000000000000000ULL);
	EXPECT_EQ(int_pow(2, 64), 0u);				// modulo 2^64
	EXPECT_EQ(int_pow(3, 41), 18026252303461234787ULL);	// wraps
}

TEST(Math, Logarithms)
{
	EXPECT_EQ(intlog2(1), 0u);
	EXPECT_EQ(intlog2(2), 1u << 24);
	EXPECT_EQ(intlog2(3), 26591232u);
	EXPECT_EQ(intlog2(0x80000000u), 31u << 24);
	EXPECT_EQ(intlog10(1000), 50331675u);
	EXPECT_EQ(intlog10(1), 0u);
}

TEST(Math, Reciprocal)
{
	struct reciprocal_value r = reciprocal_value(7);
	EXPECT_EQ(r.m, 613566757u);
	EXPECT_EQ(r.sh1, 1);
	EXPECT_EQ(r.sh2, 2);
	EXPECT_EQ(reciprocal_divide(100, r), 14u);

	r = reciprocal_value(1);
	EXPECT_EQ(r.m, 1u);
	EXPECT_EQ(r.sh1, 0);
	EXPECT_EQ(r.sh2, 0);
	EXPECT_EQ(reciprocal_divide(0xffffffffu, r), 0xffffffffu);

	const u32 divisors[] = {2, 3, 10, 641, 0x7fffffff, 0x80000000u, 0x80000001u, 0xffffffffu};
	const u32 dividends[] = {0, 1, 99, 0x7fffffff, 0x80000000u, 0xfffffffeu, 0xffffffffu};
	for (u32 d : divisors)
		for (u32 a : dividends)
			EXPECT_EQ(reciprocal_divide(a, reciprocal_value(d)), a / d) << a << " / " << d;
}

TEST(Math, RationalApproximation)
{
	unsigned long n, d;

	rational_best_approximation(31415, 10000, 255, 255, &n, &d);
	EXPECT_EQ(n, 245u);
	EXPECT_EQ(d, 78u);
	rational_best_approximation(31415, 10000, 10000, 10000, &n, &d);
	EXPECT_EQ(n, 6283u);
	EXPECT_EQ(d, 2000u);
	rational_best_approximation(1, 30, 100, 100, &n, &d);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(d, 30u);
	rational_best_approximation(0, 1, 10, 10, &n, &d);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(d, 1u);
	// Numerator bound binds: 1000/3 with numerator at most 100.
	rational_best_approximation(1000, 3, 100, 100, &n, &d);
	EXPECT_EQ(n, 100u);
	EXPECT_EQ(d, 1u);
}
