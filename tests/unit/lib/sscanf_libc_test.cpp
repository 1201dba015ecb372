// The scanner and the permissive parsers held against the host C library, over
// inputs whose result both define. Left out: signs on unsigned conversions and
// '+' signs (the C library accepts them), leading blanks for the parsers (the C
// library skips them), overflow, and suppressed fields (the kernel skips them up
// to the next blank without converting); the portable tests cover those.
#include <gtest/gtest.h>

#include <vorna/sscanf.h>
#include <vorna/string.h>

int ref_sscanf(const char *input, const char *fmt, ...);
unsigned long long ref_strtoull(const char *s, const char **end, int base, bool *overflow);

namespace {

int scan(const char *input, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vsscanf(input, fmt, args);
	va_end(args);
	return n;
}

const char *const inputs[] = {
	"0", "7", "42", "-42", "  \t 19", "010", "0x1f", "0X1F", "ff", "FfZ", "-0x10", "0777", "08",
	"1234", "12 34", "-5", "-", "x", "", "v=3", "v=-3,4", "2147483647", "-2147483648", "4294967295",
	"12abc", "0x", "0xg", "9 8 7", "%5", "1,2,3",
};

const char *const int_formats[] = {
	"%d", "%i", "%u", "%x", "%X", "%o", "%2d", "%1d", "%3x", "%2i", "%d %d", "%d%n", "v=%d",
	"v=%d,%d", "%%%d", "%d,%d,%d",
};

// The C library's unsigned conversions accept a sign; the kernel's do not.
bool unsigned_with_sign(const char *fmt, const char *in)
{
	return strpbrk(fmt, "uxXo") && strchr(in, '-');
}

TEST(SscanfLibc, IntegerFormats)
{
	for (const char *fmt : int_formats) {
		for (const char *in : inputs) {
			if (unsigned_with_sign(fmt, in))
				continue;
			int ours[3] = { -7, -7, -7 }, theirs[3] = { -7, -7, -7 };
			int rn = ref_sscanf(in, fmt, &theirs[0], &theirs[1], &theirs[2]);
			int n = scan(in, fmt, &ours[0], &ours[1], &ours[2]);
			// The C library reports a failure before any conversion as EOF.
			if (rn < 0)
				rn = 0;
			EXPECT_EQ(n, rn) << fmt << " over \"" << in << "\"";
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(ours[i], theirs[i]) << fmt << " over \"" << in << "\" result " << i;
		}
	}
}

TEST(SscanfLibc, WideAndNarrowResults)
{
	const char *const signed_inputs[] = { "9223372036854775807", "-9223372036854775808", "-1", "0" };
	for (const char *in : signed_inputs) {
		long long a = 1, b = 1;
		EXPECT_EQ(sscanf(in, "%lld", &a), ref_sscanf(in, "%lld", &b)) << in;
		EXPECT_EQ(a, b) << in;
	}
	const struct {
		const char *input;
		const char *fmt;
	} unsigned_cases[] = {
		{ "18446744073709551615", "%llu" }, { "ffffffffffffffff", "%llx" },
		{ "0x8000000000000000", "%llx" }, { "01777777777777777777777", "%llo" },
	};
	for (const auto &c : unsigned_cases) {
		unsigned long long a = 1, b = 1;
		EXPECT_EQ(scan(c.input, c.fmt, &a), ref_sscanf(c.input, c.fmt, &b)) << c.input;
		EXPECT_EQ(a, b) << c.input;
	}

	unsigned char c = 1, d = 1;
	unsigned short h = 1, k = 1;
	EXPECT_EQ(sscanf("255 65535", "%hhu %hu", &c, &h), ref_sscanf("255 65535", "%hhu %hu", &d, &k));
	EXPECT_EQ(c, d);
	EXPECT_EQ(h, k);
	signed char sc = 1, sd = 1;
	short sh = 1, sk = 1;
	EXPECT_EQ(sscanf("-128 -32768", "%hhd %hd", &sc, &sh), ref_sscanf("-128 -32768", "%hhd %hd", &sd, &sk));
	EXPECT_EQ(sc, sd);
	EXPECT_EQ(sh, sk);
	long l1 = 0, l2 = 0;
	size_t z1 = 0, z2 = 0;
	EXPECT_EQ(sscanf("-77 0x40", "%ld %zx", &l1, &z1), ref_sscanf("-77 0x40", "%ld %zx", &l2, &z2));
	EXPECT_EQ(l1, l2);
	EXPECT_EQ(z1, z2);
}

TEST(SscanfLibc, TextFormats)
{
	const char *const text_inputs[] = { "abc def", "  abc", "ab:cd", "a", "::x", "abcdefgh", "x y z" };
	const char *const text_formats[] = { "%s", "%3s", "%s %s", "%c", "%4[^:]", "%2[ab]:%s", "%4[^:]:%s" };

	for (const char *fmt : text_formats) {
		for (const char *in : text_inputs) {
			char ours[2][16], theirs[2][16];
			memset(ours, '#', sizeof(ours));
			memset(theirs, '#', sizeof(theirs));
			int rn = ref_sscanf(in, fmt, theirs[0], theirs[1]);
			int n = scan(in, fmt, ours[0], ours[1]);
			if (rn < 0)
				rn = 0;
			EXPECT_EQ(n, rn) << fmt << " over \"" << in << "\"";
			EXPECT_EQ(memcmp(ours, theirs, sizeof(ours)), 0) << fmt << " over \"" << in << "\"";
		}
	}
}

TEST(SscanfLibc, SimpleStrtoull)
{
	const char *const texts[] = { "0", "7", "42x", "0x1f", "0X1Fg", "010", "0779", "08", "0x", "0xg",
				      "ff", "Ff", "z", "", "18446744073709551615", "1e", "111", "777",
				      "12 34" };
	const int bases[] = { 0, 2, 8, 10, 16 };

	for (int base : bases) {
		for (const char *t : texts) {
			// With an explicit base 16 the kernel skips a "0x" even without digits
			// after it; the C library does not. Leave that case to the portable tests.
			if (base == 16 && (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) &&
			    !((t[2] >= '0' && t[2] <= '9') || (t[2] >= 'a' && t[2] <= 'f') ||
			      (t[2] >= 'A' && t[2] <= 'F')))
				continue;
			char *end;
			const char *ref_end;
			bool overflow;
			unsigned long long expect = ref_strtoull(t, &ref_end, base, &overflow);
			if (overflow)
				continue;	// saturated there, wrapped here
			EXPECT_EQ(simple_strtoull(t, &end, static_cast<unsigned int>(base)), expect)
				<< t << " base " << base;
			EXPECT_EQ(end - t, ref_end - t) << t << " base " << base;
			EXPECT_EQ(simple_strtoul(t, &end, static_cast<unsigned int>(base)),
				  static_cast<unsigned long>(static_cast<u32>(expect)))
				<< t << " base " << base;
		}
	}
}

} // namespace
