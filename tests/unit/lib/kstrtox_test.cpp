// Strict and permissive number parsing. Uses only the test subset that also
// runs on the target.
#include <gtest/gtest.h>
#include <test_support.h>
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

TEST(Kstrtox, Kstrtoll)
{
	static const struct {
		const char *text;
		unsigned int base;
		int result;
		s64 value;
	} cases[] = {
		{ "-9223372036854775808", 10, 0, -0x7fffffffffffffffll - 1 },
		{ "-9223372036854775809", 10, -ERANGE, 0 },
		{ "9223372036854775807", 10, 0, 0x7fffffffffffffffll },
		{ "9223372036854775808", 10, -ERANGE, 0 },
		{ "-18446744073709551615", 10, -ERANGE, 0 },	// would wrap to +1
		{ "-18446744073709551616", 10, -ERANGE, 0 },	// overflows the digit loop
		{ "-0", 10, 0, 0 },
		{ "-0x10\n", 0, 0, -16 },
		{ "+7", 10, 0, 7 },
		{ "-+5", 10, -EINVAL, 0 },
		{ "--5", 10, -EINVAL, 0 },
		{ "+-5", 10, -EINVAL, 0 },
		{ "-", 10, -EINVAL, 0 },
		{ " 5", 10, -EINVAL, 0 },
	};

	for (const auto &c : cases) {
		s64 v = 0x5a5a;
		EXPECT_EQ(kstrtoll(c.text, c.base, &v), c.result) << c.text;
		EXPECT_EQ(v, c.result ? 0x5a5a : c.value) << c.text;
	}
}

// Each width refuses the first value beyond either end and leaves the result alone.
TEST(Kstrtox, NarrowRanges)
{
	u16 u16v = 1;
	s16 s16v = 1;
	u8 u8v = 1;
	s8 s8v = 1;
	int iv = 1;

	EXPECT_EQ(kstrtou16("65535", 10, &u16v), 0);
	EXPECT_EQ(u16v, 65535);
	EXPECT_EQ(kstrtou16("65536", 10, &u16v), -ERANGE);
	EXPECT_EQ(u16v, 65535);
	EXPECT_EQ(kstrtos16("-32768", 10, &s16v), 0);
	EXPECT_EQ(s16v, -32768);
	EXPECT_EQ(kstrtos16("32768", 10, &s16v), -ERANGE);
	EXPECT_EQ(kstrtos16("-32769", 10, &s16v), -ERANGE);
	EXPECT_EQ(s16v, -32768);
	EXPECT_EQ(kstrtou8("0xff", 0, &u8v), 0);
	EXPECT_EQ(u8v, 0xff);
	EXPECT_EQ(kstrtou8("256", 10, &u8v), -ERANGE);
	EXPECT_EQ(u8v, 0xff);
	EXPECT_EQ(kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("128", 10, &s8v), -ERANGE);
	EXPECT_EQ(kstrtos8("-129", 10, &s8v), -ERANGE);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("12x", 10, &s8v), -EINVAL);
	EXPECT_EQ(kstrtoint("-2147483648", 10, &iv), 0);
	EXPECT_EQ(iv, -2147483647 - 1);
	EXPECT_EQ(kstrtoint("2147483648", 10, &iv), -ERANGE);
	EXPECT_EQ(kstrtoint("-2147483649", 10, &iv), -ERANGE);
	EXPECT_EQ(iv, -2147483647 - 1);

	// long follows the machine's width: 32 bits on the kernel's processor.
	unsigned long ul = 3;
	long l = 3;
	if (sizeof(long) == 4) {
		EXPECT_EQ(kstrtoul("4294967296", 10, &ul), -ERANGE);
		EXPECT_EQ(kstrtol("2147483648", 10, &l), -ERANGE);
		EXPECT_EQ(kstrtol("-2147483649", 10, &l), -ERANGE);
	} else {
		EXPECT_EQ(kstrtoul("4294967296", 10, &ul), 0);
		EXPECT_EQ(ul, 4294967296ul);
	}
	EXPECT_EQ(kstrtol("-2147483648", 10, &l), 0);
	EXPECT_EQ(l, -2147483647l - 1);
	EXPECT_EQ(kstrtoul("4294967295\n", 0, &ul), 0);
	EXPECT_EQ(ul, 4294967295ul);
}

TEST(Kstrtox, Bases)
{
	static const struct {
		const char *text;
		unsigned int base;
		int result;
		u64 value;
	} cases[] = {
		{ "101", 2, 0, 5 },
		{ "102", 2, -EINVAL, 0 },
		{ "777", 8, 0, 511 },
		{ "0777", 0, 0, 511 },
		{ "z", 36, -EINVAL, 0 },	// digits end at 'f'
		{ "fF", 16, 0, 255 },
		{ "0X1f", 0, 0, 31 },
		{ "0x", 16, -EINVAL, 0 },	// prefix skipped, no digits
		{ "0x", 0, -EINVAL, 0 },	// octal 0, then an 'x'
		{ "1111111111111111111111111111111111111111111111111111111111111111", 2, 0, ~0ull },
		{ "11111111111111111111111111111111111111111111111111111111111111111", 2, -ERANGE, 0 },
		{ "ffffffffffffffff0", 16, -ERANGE, 0 },
	};

	for (const auto &c : cases) {
		u64 v = 77;
		EXPECT_EQ(kstrtoull(c.text, c.base, &v), c.result) << c.text << " base " << c.base;
		EXPECT_EQ(v, c.result ? 77 : c.value) << c.text;
	}
}

TEST(Kstrtox, Kstrtobool)
{
	static const struct {
		const char *text;
		int result;
		bool value;
	} cases[] = {
		{ "On", 0, true },	{ "oF", 0, false },	{ "o", -EINVAL, false },
		{ "Enabled", 0, true },	{ "2", -EINVAL, false },	{ "yak", 0, true },
		{ "Y", 0, true },	{ "t", 0, true },	{ "1", 0, true },
		{ "N", 0, false },	{ "f", 0, false },	{ "D", 0, false },
		{ "0", 0, false },	{ "", -EINVAL, false },	{ "ox", -EINVAL, false },
		{ " y", -EINVAL, false },
	};

	for (const auto &c : cases) {
		// Start from the opposite value so that a missing store shows.
		bool v = !c.value;
		EXPECT_EQ(kstrtobool(c.text, &v), c.result) << c.text;
		EXPECT_EQ(v, c.result ? !c.value : c.value) << c.text;
	}
	bool v = true;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
	EXPECT_TRUE(v);
}

// The user forms see only a bounded prefix: a sign, one digit per bit and a newline.
TEST(Kstrtox, FromUser)
{
	bool b = true;
	EXPECT_EQ(kstrtobool_from_user("false", 5, &b), 0);
	EXPECT_FALSE(b);
	// "o" plus a third byte would be "on"/"of"; a prefix of 1 leaves "o".
	EXPECT_EQ(kstrtobool_from_user("on", 1, &b), -EINVAL);

	// 10 bytes for an 8-bit value: "-128\n" fits, and garbage past the limit is cut off.
	s8 s8v = 0;
	EXPECT_EQ(kstrtos8_from_user("-000000128garbage", 100, 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	u8 u8v = 0;
	EXPECT_EQ(kstrtou8_from_user("0000000255", 100, 10, &u8v), 0);
	EXPECT_EQ(u8v, 255);
	EXPECT_EQ(kstrtou8_from_user("00000002555", 100, 10, &u8v), 0);	// the 11th byte is not read
	EXPECT_EQ(u8v, 255);
	u16 u16v = 0;
	EXPECT_EQ(kstrtou16_from_user("+1111111111111111\nx", 100, 2, &u16v), 0);
	EXPECT_EQ(u16v, 0xffff);
	s16 s16v = 0;
	EXPECT_EQ(kstrtos16_from_user("-32768\n", 7, 10, &s16v), 0);
	EXPECT_EQ(s16v, -32768);

	// 66 bytes for 64-bit values: a sign, 64 binary digits and a newline; the "x" is cut off.
	static const char bits64[] = "+" "1111111111111111111111111111111111111111111111111111111111111111" "\nx";
	static_assert(sizeof(bits64) - 1 == 67);
	u64 u64v = 0;
	EXPECT_EQ(kstrtoull_from_user(bits64, sizeof(bits64) - 1, 2, &u64v), 0);
	EXPECT_EQ(u64v, ~0ull);
	static const char neg64[] = "-1" "000000000000000000000000000000000000000000000000000000000000000" "\nx";
	static_assert(sizeof(neg64) - 1 == 67);
	s64 s64v = 0;
	EXPECT_EQ(kstrtoll_from_user(neg64, sizeof(neg64) - 1, 2, &s64v), 0);
	EXPECT_EQ(s64v, -0x7fffffffffffffffll - 1);

	unsigned int uiv = 0;
	EXPECT_EQ(kstrtouint_from_user("42\n", 3, 0, &uiv), 0);
	EXPECT_EQ(uiv, 42u);
	EXPECT_EQ(kstrtouint_from_user("42", 0, 0, &uiv), -EINVAL);	// an empty text
	int iv = 0;
	EXPECT_EQ(kstrtoint_from_user("-42", 3, 0, &iv), 0);
	EXPECT_EQ(iv, -42);
	long lv = 0;
	EXPECT_EQ(kstrtol_from_user("-7", 2, 10, &lv), 0);
	EXPECT_EQ(lv, -7);
	unsigned long ulv = 0;
	EXPECT_EQ(kstrtoul_from_user("0x7", 3, 0, &ulv), 0);
	EXPECT_EQ(ulv, 7ul);
}

TEST(Kstrtox, FromUserFault)
{
	static const char text[] = "12345";

	// The fault lies inside the copied prefix: -EFAULT, result untouched.
	test_user_fault_from(text + 3);
	unsigned int v = 9;
	EXPECT_EQ(kstrtouint_from_user(text, 5, 10, &v), -EFAULT);
	EXPECT_EQ(v, 9u);
	// Only the bytes before the fault are asked for.
	EXPECT_EQ(kstrtouint_from_user(text, 3, 10, &v), 0);
	EXPECT_EQ(v, 123u);

	// A boolean needs no more than 3 bytes, however many the writer offers.
	static const char yes[] = "yes";
	test_user_fault_from(yes + 3);
	bool b = false;
	EXPECT_EQ(kstrtobool_from_user(yes, 100, &b), 0);
	EXPECT_TRUE(b);
	test_user_fault_from(nullptr);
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
