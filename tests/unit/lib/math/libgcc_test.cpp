// The 64-bit shift and division helpers, called directly (the compiler would
// inline shifts and call these same helpers for a plain '/'), against results
// worked out beforehand.
#include <gtest/gtest.h>
#include <stdint.h>

extern "C" {
int64_t __ashldi3(int64_t a, int b);
int64_t __lshrdi3(int64_t a, int b);
int64_t __ashrdi3(int64_t a, int b);
uint64_t __udivdi3(uint64_t n, uint64_t d);
uint64_t __umoddi3(uint64_t n, uint64_t d);
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem);
int64_t __divdi3(int64_t n, int64_t d);
int64_t __moddi3(int64_t n, int64_t d);
}

namespace {

struct shift_case {
	uint64_t value;
	int by;
	uint64_t left, logical_right, arithmetic_right;
};

// One value with the sign bit set and one without; bits in both halves.
const shift_case shifts[] = {
	{0x8123456789abcdefULL, 0, 0x8123456789abcdefULL, 0x8123456789abcdefULL, 0x8123456789abcdefULL},
	{0x8123456789abcdefULL, 1, 0x02468acf13579bdeULL, 0x4091a2b3c4d5e6f7ULL, 0xc091a2b3c4d5e6f7ULL},
	{0x8123456789abcdefULL, 31, 0xc4d5e6f780000000ULL, 0x0000000102468acfULL, 0xffffffff02468acfULL},
	{0x8123456789abcdefULL, 32, 0x89abcdef00000000ULL, 0x0000000081234567ULL, 0xffffffff81234567ULL},
	{0x8123456789abcdefULL, 33, 0x13579bde00000000ULL, 0x000000004091a2b3ULL, 0xffffffffc091a2b3ULL},
	{0x8123456789abcdefULL, 63, 0x8000000000000000ULL, 0x0000000000000001ULL, 0xffffffffffffffffULL},
	{0x7edcba9876543210ULL, 0, 0x7edcba9876543210ULL, 0x7edcba9876543210ULL, 0x7edcba9876543210ULL},
	{0x7edcba9876543210ULL, 1, 0xfdb97530eca86420ULL, 0x3f6e5d4c3b2a1908ULL, 0x3f6e5d4c3b2a1908ULL},
	{0x7edcba9876543210ULL, 31, 0x3b2a190800000000ULL, 0x00000000fdb97530ULL, 0x00000000fdb97530ULL},
	{0x7edcba9876543210ULL, 32, 0x7654321000000000ULL, 0x000000007edcba98ULL, 0x000000007edcba98ULL},
	{0x7edcba9876543210ULL, 33, 0xeca8642000000000ULL, 0x000000003f6e5d4cULL, 0x000000003f6e5d4cULL},
	{0x7edcba9876543210ULL, 63, 0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL},
};

struct udiv_case {
	uint64_t n, d, q, r;
};

const udiv_case udivs[] = {
	{0x123456789abcdef0ULL, 0x10ULL, 0x0123456789abcdefULL, 0ULL},
	{0xffffffffffffffffULL, 10ULL, 0x1999999999999999ULL, 5ULL},
	{5ULL, 7ULL, 0ULL, 5ULL},					// divisor above dividend
	{0x100000000ULL, 0x100000001ULL, 0ULL, 0x100000000ULL},
	{0xfedcba9876543210ULL, 0x123456789ULL, 0xe0000000ULL, 0x96543210ULL},
	{0x8000000000000000ULL, 0x8000000000000000ULL, 1ULL, 0ULL},
	{0xffffffffffffffffULL, 1ULL, 0xffffffffffffffffULL, 0ULL},
	{1000000007ULL, 13ULL, 0x0495c0c5ULL, 6ULL},			// both below 2^32
	{0ULL, 3ULL, 0ULL, 0ULL},
	{0xffffffffffffffffULL, 0x8000000000000001ULL, 1ULL, 0x7ffffffffffffffeULL},
	{0x123456789abcdef0ULL, 0x10000000000ULL, 0x123456ULL, 0x789abcdef0ULL},
	{0xffffffff00000000ULL, 0xffffffffULL, 0x100000000ULL, 0ULL},
};

struct sdiv_case {
	int64_t n, d, q, r;
};

// Quotients round toward zero; remainders take the dividend's sign.
const sdiv_case sdivs[] = {
	{-7, 2, -3, -1},
	{7, -2, -3, 1},
	{-7, -2, 3, -1},
	{7, 2, 3, 1},
	{-0x123456789abcdefLL, 1000, -0x4a90be587de6LL, -895},
	{0x123456789abcdef0LL, -0x100000007LL, -305419896, 458129832},
	{INT64_MIN, 1, INT64_MIN, 0},
	{INT64_MIN, -2, 0x4000000000000000LL, 0},
	{INT64_MIN, 3, -0x2aaaaaaaaaaaaaaaLL, -2},
	{INT64_MAX, -1, -INT64_MAX, 0},
	{-5, 10, 0, -5},
	{INT64_MIN, INT64_MIN, 1, 0},
	{INT64_MIN, INT64_MAX, -1, -1},
	{-1, 0x100000000LL, 0, -1},
};

}

TEST(Libgcc, Shifts)
{
	for (const shift_case &c : shifts) {
		auto v = static_cast<int64_t>(c.value);
		EXPECT_EQ(static_cast<uint64_t>(__ashldi3(v, c.by)), c.left) << "shift by " << c.by;
		EXPECT_EQ(static_cast<uint64_t>(__lshrdi3(v, c.by)), c.logical_right) << "shift by " << c.by;
		EXPECT_EQ(static_cast<uint64_t>(__ashrdi3(v, c.by)), c.arithmetic_right) << "shift by " << c.by;
	}
}

TEST(Libgcc, UnsignedDivision)
{
	for (const udiv_case &c : udivs) {
		uint64_t rem = ~c.r;
		EXPECT_EQ(__udivdi3(c.n, c.d), c.q) << c.n << " / " << c.d;
		EXPECT_EQ(__umoddi3(c.n, c.d), c.r) << c.n << " % " << c.d;
		EXPECT_EQ(__udivmoddi4(c.n, c.d, &rem), c.q) << c.n << " / " << c.d;
		EXPECT_EQ(rem, c.r) << c.n << " % " << c.d;
	}
}

TEST(Libgcc, UnsignedDivisionWithoutRemainder)
{
	EXPECT_EQ(__udivmoddi4(0xfedcba9876543210ULL, 0x123456789ULL, nullptr), 0xe0000000ULL);
}

TEST(Libgcc, SignedDivision)
{
	for (const sdiv_case &c : sdivs) {
		EXPECT_EQ(__divdi3(c.n, c.d), c.q) << c.n << " / " << c.d;
		EXPECT_EQ(__moddi3(c.n, c.d), c.r) << c.n << " % " << c.d;
	}
}
