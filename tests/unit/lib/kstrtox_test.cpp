// Strict and permissive number parsing. Uses only the test subset that also
// runs on the target.
#include <gtest/gtest.h>
#include <vorna/errno.h>
#include <vorna/kstrtox.h>
#include <vorna/sscanf.h>

namespace {

TEST(Kstrtox, Kstrtouint)
{
	static const struct {
		const char *text;
		unsigned int base;
		int result;
		unsigned int value;
	} cases[] = {
		{ "42\n", 0, 0, 42 },
		{ "42\n\n", 0, -EINVAL, 0 },
		{ "42 ", 0, -EINVAL, 0 },
		{ "", 0, -EINVAL, 0 },
		{ "\n", 0, -EINVAL, 0 },
		{ "+42", 0, 0, 42 },
		{ "0x1F", 0, 0, 31 },
		{ "017", 0, 0, 15 },
		{ "0", 0, 0, 0 },
		{ "08", 0, -EINVAL, 0 },
		{ "0xg", 0, -EINVAL, 0 },
		{ "0x10", 16, 0, 16 },
		{ "10", 16, 0, 16 },
		{ "0x10", 10, -EINVAL, 0 },
		{ "4294967295", 10, 0, 0xffffffffu },
		{ "4294967296", 10, -ERANGE, 0 },
		{ "18446744073709551616", 10, -ERANGE, 0 },
		{ "-1", 0, -EINVAL, 0 },
	};

	for (const auto &c : cases) {
		unsigned int v = 0xdeadbeef;
		EXPECT_EQ(kstrtouint(c.text, c.base, &v), c.result) << c.text;
		// On an error the result is left alone.
		EXPECT_EQ(v, c.result ? 0xdeadbeef : c.value) << c.text;
	}
}

TEST(Kstrtox, KstrtoullLimits)
{
	u64 v = 0;
	EXPECT_EQ(kstrtoull("18446744073709551615", 10, &v), 0);
	EXPECT_EQ(v, ~0ull);
	EXPECT_EQ(kstrtoull("0xffffffffffffffff", 0, &v), 0);
	EXPECT_EQ(v, ~0ull);
	EXPECT_EQ(kstrtoull("0x10000000000000000", 0, &v), -ERANGE);
	EXPECT_EQ(kstrtoull("1777777777777777777777", 8, &v), 0);
	EXPECT_EQ(v, ~0ull);
}

TEST(Kstrtox, DigitLoopKeepsCountingAfterOverflow)
{
	u64 v;
	unsigned int rv = _parse_integer("123456789012345678901x", 10, &v);
	EXPECT_EQ(rv & ~KSTRTOX_OVERFLOW, 21u);
	EXPECT_NE(rv & KSTRTOX_OVERFLOW, 0u);
	EXPECT_EQ(_parse_integer_limit("12345", 10, &v, 3), 3u);
	EXPECT_EQ(v, 123u);
}

TEST(SimpleStrtoul, LeadingNumber)
{
	static const struct {
		const char *text;
		unsigned int base;
		unsigned long value;
		unsigned int used;
	} cases[] = {
		{ "0x", 0, 0, 1 },		// no hex digit: octal 0, then an 'x'
		{ "0x10", 0, 16, 4 },
		{ "1e", 16, 30, 2 },
		{ "0x1e", 16, 30, 4 },
		{ "010", 0, 8, 3 },
		{ "115200n8", 0, 115200, 6 },
		{ "n8", 0, 0, 0 },
		{ "4294967297", 10, 1, 10 },	// truncated to 32 bits
	};

	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(simple_strtoul(c.text, &end, c.base), c.value) << c.text;
		EXPECT_EQ(end, c.text + c.used) << c.text;
	}
	EXPECT_EQ(simple_strtoull("18446744073709551616", nullptr, 10), 0ull);
	EXPECT_EQ(simple_strtoull("18446744073709551615", nullptr, 0), ~0ull);
}

} // namespace
