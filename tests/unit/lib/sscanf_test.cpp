// Formatted input and the permissive number parsers. Uses only the test subset
// that also runs on the target.
#include <gtest/gtest.h>
#include <vorna/sscanf.h>
#include <vorna/string.h>

namespace {

// For formats the compiler's own checks would reject: the scanner must stop on them.
int scan(const char *input, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vsscanf(input, fmt, args);
	va_end(args);
	return n;
}

TEST(Sscanf, NumbersAndStrings)
{
	int a = 0, n = 0;
	char s[8] = "zzzzzzz";

	EXPECT_EQ(sscanf("12 abc", "%d %s", &a, s), 2);
	EXPECT_EQ(a, 12);
	EXPECT_STREQ(s, "abc");

	EXPECT_EQ(sscanf("12", "%d%n", &a, &n), 1);	// %n does not count
	EXPECT_EQ(n, 2);

	int b = 0;
	EXPECT_EQ(sscanf("1234", "%2d%2d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 34);

	a = b = -1;
	EXPECT_EQ(sscanf("5 6", "%*d %d", &a), 1);
	EXPECT_EQ(a, 6);
	EXPECT_EQ(scan("5 6", "%*[0-9] %d", &a), 0);	// suppressed sets are refused

	char t[8] = "";
	EXPECT_EQ(sscanf("ab:cd", "%3[^:]:%s", s, t), 2);
	EXPECT_STREQ(s, "ab");
	EXPECT_STREQ(t, "cd");
}

TEST(Sscanf, IntegerConversions)
{
	static const struct {
		const char *input;
		const char *fmt;
		int result;
		int value;
	} cases[] = {
		{ "0x1F", "%x", 1, 31 },
		{ "1F", "%X", 1, 31 },
		{ "010", "%i", 1, 8 },
		{ "0x10", "%i", 1, 16 },
		{ "-0x10", "%i", 1, -16 },
		{ "9", "%o", 0, -1 },
		{ "17", "%o", 1, 15 },
		{ "-5", "%d", 1, -5 },
		{ "-5", "%1d", 0, -1 },	// a lone '-' is no number
		{ "-5", "%u", 0, -1 },
		{ "  \t42", "%d", 1, 42 },	// conversions skip leading white space
		{ "", "%d", 0, -1 },
		{ "x", "%d", 0, -1 },
		{ "4294967297", "%d", 1, 1 },	// wraps
		{ "12", "%0d", 0, -1 },	// width 0 stops
		{ "12", "%65536d", 0, -1 },	// wraps to width 0 in 16 bits
		{ "12", "%40000d", 0, -1 },	// negative in 16 bits
		{ "12", "%q", 0, -1 },
		{ "12", "%", 0, -1 },
		{ "0x12", "%1x", 1, 0 },	// the width ends inside the prefix
		{ "0x12", "%3x", 1, 1 },
	};

	for (const auto &c : cases) {
		int v = -1;
		EXPECT_EQ(scan(c.input, c.fmt, &v), c.result) << c.fmt << " over " << c.input;
		EXPECT_EQ(v, c.value) << c.fmt << " over " << c.input;
	}
}

// Each qualifier stores exactly its own width, no more.
TEST(Sscanf, Qualifiers)
{
	struct {
		unsigned char c;
		unsigned char guard1;
		unsigned short h;
		unsigned short guard2;
	} small = { 0, 0xee, 0, 0xeeee };
	EXPECT_EQ(sscanf("300 70000", "%hhu %hu", &small.c, &small.h), 2);
	EXPECT_EQ(small.c, 300 & 0xff);
	EXPECT_EQ(small.guard1, 0xee);
	EXPECT_EQ(small.h, 70000 & 0xffff);
	EXPECT_EQ(small.guard2, 0xeeee);

	signed char sc = 0;
	short sh = 0;
	EXPECT_EQ(sscanf("-1 -2", "%hhd %hd", &sc, &sh), 2);
	EXPECT_EQ(sc, -1);
	EXPECT_EQ(sh, -2);

	long long ll = 0;
	unsigned long long ull = 0;
	EXPECT_EQ(sscanf("-9223372036854775808 18446744073709551615", "%lld %Lu", &ll, &ull), 2);
	EXPECT_EQ(ll, -0x7fffffffffffffffll - 1);
	EXPECT_EQ(ull, ~0ull);

	long l = 0;
	size_t z = 0;
	EXPECT_EQ(sscanf("-7 0x20", "%ld %zx", &l, &z), 2);
	EXPECT_EQ(l, -7);
	EXPECT_EQ(z, 32u);
}

TEST(Sscanf, CharsSetsAndLiterals)
{
	char c[4] = { 'x', 'x', 'x', 'x' };

	EXPECT_EQ(sscanf("", "%c", c), 0);
	EXPECT_EQ(sscanf(" ab", "%c", c), 1);	// %c does not skip white space
	EXPECT_EQ(c[0], ' ');
	EXPECT_EQ(c[1], 'x');
	EXPECT_EQ(sscanf("ab", "%3c", c), 1);	// stops at the end, adds no NUL
	EXPECT_EQ(c[0], 'a');
	EXPECT_EQ(c[1], 'b');
	EXPECT_EQ(c[2], 'x');

	char s[8] = "zzzzzzz";
	EXPECT_EQ(sscanf("abcdef", "%3s", s), 1);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(scan("abc", "%[abc]", s), 0);	// sets need a width
	EXPECT_EQ(scan("abc", "%5[]", s), 0);		// empty set
	EXPECT_EQ(scan("abc", "%5[abc", s), 0);	// no ']'
	EXPECT_EQ(sscanf("xab", "%5[ab]", s), 0);	// the first character must match
	EXPECT_EQ(sscanf("baxa", "%5[ab]", s), 1);
	EXPECT_STREQ(s, "ba");
	EXPECT_EQ(sscanf("abab", "%3[ab]", s), 1);
	EXPECT_STREQ(s, "aba");

	int a = 0, b = 0;
	EXPECT_EQ(sscanf("10%20", "%d%%%d", &a, &b), 2);
	EXPECT_EQ(b, 20);
	EXPECT_EQ(sscanf("10x20", "%d%%%d", &a, &b), 1);
	EXPECT_EQ(sscanf("v=3", "v=%d", &a), 1);
	EXPECT_EQ(a, 3);
	a = 0;
	EXPECT_EQ(sscanf("w=3", "v=%d", &a), 0);
	EXPECT_EQ(a, 0);
	// White space in the format matches none as well.
	EXPECT_EQ(sscanf("1,2", "%d , %d", &a, &b), 2);
	EXPECT_EQ(b, 2);

	// A suppressed field with no input left stops; %n still reports the position.
	int n = -1;
	EXPECT_EQ(scan("7", "%d%*d", &a), 1);
	EXPECT_EQ(sscanf("7 ", "%d %n", &a, &n), 1);
	EXPECT_EQ(n, 2);
}

TEST(SimpleStrto, Signed)
{
	char *end = nullptr;
	const char *t = "-0x10z";

	EXPECT_EQ(simple_strtoll(t, &end, 0), -16);
	EXPECT_EQ(end, t + 5);
	EXPECT_EQ(simple_strtol("-2147483648", nullptr, 10), -2147483647l - 1);
	// 32-bit: the value is truncated before the sign is applied.
	EXPECT_EQ(simple_strtol("4294967295", nullptr, 10), -1);
	EXPECT_EQ(simple_strtol("-4294967297", nullptr, 10), -1);
	EXPECT_EQ(simple_strtoll("-18446744073709551615", nullptr, 10), 1);
	t = "-x";
	EXPECT_EQ(simple_strtol(t, &end, 10), 0);
	EXPECT_EQ(end, t + 1);
}

TEST(SimpleStrto, CharacterLimit)
{
	char *end = nullptr;
	const char *t = "123456";

	EXPECT_EQ(simple_strntoul(t, &end, 10, 3), 123ul);
	EXPECT_EQ(end, t + 3);
	t = "0x1f";
	EXPECT_EQ(simple_strntoul(t, &end, 0, 3), 1ul);
	EXPECT_EQ(end, t + 3);
	// A limit inside the prefix converts nothing and moves by the limit.
	EXPECT_EQ(simple_strntoul(t, &end, 16, 2), 0ul);
	EXPECT_EQ(end, t + 2);
	EXPECT_EQ(simple_strntoul(t, &end, 16, 0), 0ul);
	EXPECT_EQ(end, t);
}

} // namespace
