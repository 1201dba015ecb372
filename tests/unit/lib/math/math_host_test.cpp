// The arithmetic helpers against the host's native 64- and 128-bit arithmetic and
// its C++ library on many random operands of varied magnitude.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include <vorna/math.h>
#include <vorna/math64.h>

#include <warn_record.h>

namespace {

std::mt19937_64 rng(20240611);

// Random 64-bit values with a random number of significant bits, so that small,
// word-sized and full-width operands all occur.
u64 any64()
{
	return rng() >> (rng() % 64);
}

u32 any32() { return static_cast<u32>(any64() >> 32 | any64()) >> (rng() % 32); }

constexpr int ROUNDS = 200000;

}

TEST(Math64Host, UnsignedDivision)
{
	for (int i = 0; i < ROUNDS; i++) {
		u64 n = any64(), d = any64();
		u32 d32 = any32();
		if (!d || !d32)
			continue;
		u64 r;
		u32 r32;
		ASSERT_EQ(div64_u64_rem(n, d, &r), n / d) << n << " / " << d;
		ASSERT_EQ(r, n % d) << n << " % " << d;
		ASSERT_EQ(div64_u64(n, d), n / d);
		ASSERT_EQ(div_u64_rem(n, d32, &r32), n / d32) << n << " / " << d32;
		ASSERT_EQ(r32, n % d32);
	}
}

TEST(Math64Host, SignedDivision)
{
	for (int i = 0; i < ROUNDS; i++) {
		s64 n = static_cast<s64>(any64()) * ((rng() & 1) ? -1 : 1);
		s64 d = static_cast<s64>(any64()) * ((rng() & 1) ? -1 : 1);
		s32 d32 = static_cast<s32>(any32()) * ((rng() & 1) ? -1 : 1);
		if (!d || !d32 || (n == INT64_MIN && (d == -1 || d32 == -1)))
			continue;
		s32 r;
		ASSERT_EQ(div64_s64(n, d), n / d) << n << " / " << d;
		ASSERT_EQ(div_s64_rem(n, d32, &r), n / d32) << n << " / " << d32;
		ASSERT_EQ(r, n % d32);
	}
}

TEST(Math64Host, MulDiv)
{
	for (int i = 0; i < ROUNDS; i++) {
		u64 a = any64(), b = any64(), c = any64();
		if (!c)
			continue;
		unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
		u64 want = q >> 64 ? ~0ULL : static_cast<u64>(q);
		ASSERT_EQ(mul_u64_u64_div_u64(a, b, c), want) << a << " * " << b << " / " << c;
	}
}

TEST(Math64Host, IterDiv)
{
	for (int i = 0; i < 20000; i++) {
		u32 d = any32() | 1;
		u64 n = static_cast<u64>(d) * (rng() % 50) + rng() % d;
		u64 r;
		ASSERT_EQ(iter_div_u64_rem(n, d, &r), n / d);
		ASSERT_EQ(r, n % d);
	}
}

TEST(MathHost, SquareRoots)
{
	for (int i = 0; i < ROUNDS; i++) {
		u64 x = any64();
		unsigned __int128 y = int_sqrt64(x);
		ASSERT_LE(y * y, x) << x;
		ASSERT_GT((y + 1) * (y + 1), x) << x;
		u32 x32 = static_cast<u32>(x);
		unsigned long s = int_sqrt(x32);
		ASSERT_LE(u64(s) * s, x32);
		ASSERT_GT(u64(s + 1) * (s + 1), x32);
	}
}

TEST(MathHost, GcdLcmPow)
{
	for (int i = 0; i < ROUNDS; i++) {
		u32 a = any32(), b = any32();
		ASSERT_EQ(gcd(a, b), std::gcd(a, b)) << a << ", " << b;
		if (a && b && u64(a) / std::gcd(a, b) * b <= 0xffffffffULL) {
			ASSERT_EQ(lcm(a, b), std::lcm(u64(a), u64(b))) << a << ", " << b;
		}
		u64 base = any64();
		unsigned int exp = rng() % 70;
		u64 p = 1;
		for (unsigned int k = 0; k < exp; k++)
			p *= base;
		ASSERT_EQ(int_pow(base, exp), p);
	}
}

TEST(MathHost, LogarithmsFollowTheTable)
{
	// Powers of two times 1 + i/256 land exactly on table entries.
	for (u32 i = 0; i < 256; i++) {
		u32 entry = static_cast<u32>(std::lround(std::log2(1.0 + i / 256.0) * 65536));
		EXPECT_EQ(intlog2(256 + i), (8u << 24) + (entry << 8)) << i;
	}
	// Elsewhere the interpolation stays close to the true value, never above it
	// by more than rounding.
	for (int i = 0; i < ROUNDS; i++) {
		u32 v = any32();
		if (!v)
			continue;
		double want2 = std::log2(v) * (1 << 24);
		ASSERT_NEAR(intlog2(v), want2, 600) << v;
		ASSERT_NEAR(intlog10(v), std::log10(v) * (1 << 24), 300) << v;
	}
}

TEST(MathHost, LogOfZeroWarns)
{
	unsigned int before = warn_count;
	EXPECT_EQ(intlog2(0), 0u);
	EXPECT_EQ(intlog10(0), 0u);
	EXPECT_EQ(warn_count, before + 2);
}

TEST(MathHost, Reciprocals)
{
	for (int i = 0; i < ROUNDS; i++) {
		u32 d = any32(), a = static_cast<u32>(rng());
		if (!d)
			continue;
		ASSERT_EQ(reciprocal_divide(a, reciprocal_value(d)), a / d) << a << " / " << d;
	}
}

TEST(MathHost, ReciprocalsForBoundedDividends)
{
	// A narrow multiplier divides every dividend of prec bits exactly.
	for (int i = 0; i < 20000; i++) {
		u32 d = any32() & 0x7fffffff;
		u8 prec = static_cast<u8>(1 + rng() % 32);
		if (!d)
			continue;
		struct reciprocal_value_adv R = reciprocal_value_adv(d, prec);
		if (R.is_wide_m)
			continue;
		for (int k = 0; k < 8; k++) {
			u32 a = static_cast<u32>(rng()) >> (32 - prec);
			ASSERT_EQ(static_cast<u32>((u64(a) * R.m) >> 32 >> R.sh), a / d)
				<< a << " / " << d << " prec " << int(prec);
		}
	}
	unsigned int before = warn_count;
	reciprocal_value_adv(0x80000001u, 32);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_STREQ(warn_text, "ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor");
}

TEST(MathHost, RationalIsClosestWithinBounds)
{
	// Brute force over every fraction within small bounds.
	for (int i = 0; i < 3000; i++) {
		unsigned long gn = rng() % 5000, gd = 1 + rng() % 5000;
		unsigned long max_n = 1 + rng() % 60, max_d = 1 + rng() % 60;
		unsigned long bn, bd;
		rational_best_approximation(gn, gd, max_n, max_d, &bn, &bd);
		ASSERT_LE(bn, max_n);
		ASSERT_LE(bd, max_d);
		ASSERT_GT(bd, 0u);
		// |bn/bd - gn/gd| as a fraction err_num / (bd * gd).
		auto dist = [&](unsigned long p, unsigned long q) {
			long double x = static_cast<long double>(p) / q - static_cast<long double>(gn) / gd;
			return x < 0 ? -x : x;
		};
		long double best = dist(bn, bd);
		for (unsigned long q = 1; q <= max_d; q++)
			for (unsigned long p = 0; p <= max_n; p++)
				ASSERT_LE(best, dist(p, q) + 1e-12L)
					<< gn << "/" << gd << " max " << max_n << "/" << max_d << " gave "
					<< bn << "/" << bd << ", " << p << "/" << q << " is closer";
	}
}
