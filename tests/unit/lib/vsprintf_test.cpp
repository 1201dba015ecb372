// The formatter's own rules: edge cases, the places where it departs from the
// C library's printf, its warnings and its building blocks. Uses only the test
// interface subset that the target runner provides, so that it runs there too.
#include <gtest/gtest.h>

#include <vorna/kernel.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <warn_record.h>

namespace {

char out[256];
int ret;

// No compile-time format checks here: some formats are deliberately outside
// what the C library's printf accepts.
const char *fmt(const char *f, ...)
{
	va_list args;

	va_start(args, f);
	ret = vsnprintf(out, sizeof(out), f, args);
	va_end(args);
	return out;
}

#define EXPECT_FMT(want, ...)                                             \
	do {                                                              \
		const char *got_ = fmt(__VA_ARGS__);                      \
		EXPECT_STREQ(got_, want);                                 \
		EXPECT_EQ(ret, static_cast<int>(strlen(want))) << got_;   \
	} while (0)

struct int_case {
	const char *fmt;
	int value;
	const char *want;
};

TEST(Vsprintf, Integers)
{
	static const int_case cases[] = {
		{"%05d", -42, "-0042"},
		{"%-05d|", 42, "42   |"},
		{"%+d", 5, "+5"},
		{"% d", 5, " 5"},
		{"%+u", 5, "5"},		// sign flags are for signed conversions
		{"%#x", 255, "0xff"},
		{"%#X", 255, "0XFF"},
		{"%#o", 8, "010"},
		{"%#o", 0, "0"},
		{"%#x", 0, "0x0"},		// the prefix stays for zero
		{"%#5x", 0, "  0x0"},
		{"%.3d", 5, "005"},
		{"%2d", 100, "100"},
		{"%.0d", 0, "0"},		// zero keeps its digit
		{"%08.3d", 5, "00000005"},	// zero padding holds with a precision
		{"%#.3o", 8, "0010"},		// the octal prefix comes before the precision
		{"%hhd", 255, "-1"},
		{"%hhu", 0x1ff, "255"},
		{"%hx", 0x12345, "2345"},
		{"%hd", 0x18000, "-32768"},
		{"%Hd", 0x1ff, "-1"},
		{"%Hx", 0x1ab, "ab"},
		{"%d", -2147483647 - 1, "-2147483648"},
		{"%u", -1, "4294967295"},
		{"%x", -1, "ffffffff"},
		{"%o", -1, "37777777777"},
		{"%X", 0xabcdef, "ABCDEF"},
		{"%-+6d|", 7, "+7    |"},
		{"%0+6d", 7, "+00007"},
		{"%#010x", 0xbeef, "0x0000beef"},
		{"%-#10x|", 0xbeef, "0xbeef    |"},
		{"%5c", 'x', "    x"},
		{"%-3c|", 'x', "x  |"},
		{"%c", 0x141, "A"},
		{"%05c", 'x', "    x"},		// characters never take zero padding
	};

	for (const auto &c : cases)
		EXPECT_FMT(c.want, c.fmt, c.value);
}

TEST(Vsprintf, SixtyFourBit)
{
	EXPECT_FMT("18446744073709551615", "%llu", ~0ull);
	EXPECT_FMT("-9223372036854775808", "%lld", -9223372036854775807ll - 1);
	EXPECT_FMT("8000000000000000", "%llx", 1ull << 63);
	EXPECT_FMT("1777777777777777777777", "%llo", ~0ull);
	EXPECT_FMT("FEDCBA9876543210", "%LX", 0xfedcba9876543210ull);
	// Around the steps of the decimal writer.
	EXPECT_FMT("99999999 100000000", "%llu %llu", 99999999ull, 100000000ull);
	EXPECT_FMT("4294967295 4294967296", "%llu %llu", 4294967295ull, 4294967296ull);
	EXPECT_FMT("10000000000000000", "%llu", 10000000000000000ull);
	EXPECT_FMT("281474976710655 281474976710656", "%llu %llu",
		   281474976710655ull, 281474976710656ull);
	EXPECT_FMT("1000000000000", "%llu", 1000000000000ull);
	EXPECT_FMT("12345678900000000009", "%llu", 12345678900000000009ull);
	EXPECT_FMT("-00000000001", "%012lld", -1ll);
}

TEST(Vsprintf, StringsAndStars)
{
	const char *null_str = nullptr;

	EXPECT_FMT("   ab", "%5s", "ab");
	EXPECT_FMT("ab   |", "%-5s|", "ab");
	EXPECT_FMT("a", "%.1s", "ab");
	EXPECT_FMT("  ab", "%4.5s", "ab");
	EXPECT_FMT("(null)", "%s", null_str);
	EXPECT_FMT("    (null)", "%10s", null_str);
	EXPECT_FMT("(nu", "%.3s", null_str);
	EXPECT_FMT("(efault)", "%s", reinterpret_cast<const char *>(16));
	EXPECT_FMT("(efault)", "%s", ERR_PTR<const char>(-22));
	EXPECT_FMT("   ab", "%05s", "ab");		// strings never take zero padding
	EXPECT_FMT("7   |", "%*d|", -4, 7);
	EXPECT_FMT("   7", "%*d", 4, 7);
	EXPECT_FMT("ab  |", "%-*s|", 4, "ab");
	EXPECT_FMT("  abc", "%*.*s", 5, 3, "abcdef");
	EXPECT_FMT("00042", "%.*d", 5, 42);
	EXPECT_FMT("42", "%.*d", -3, 42);		// a negative precision is 0
	EXPECT_FMT("0", "%.*d", -1, 0);
	EXPECT_FMT("%", "%%");
	EXPECT_FMT("100% 5", "100%% %d", 5);
	EXPECT_FMT("", "");
}

TEST(Vsprintf, Truncation)
{
	char buf[8];

	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, 0, "abc"), 3);
	EXPECT_EQ(buf[0], 'z');
	EXPECT_EQ(snprintf(nullptr, 0, "%d-%s", 12345, "xyz"), 9);
	EXPECT_EQ(snprintf(buf, 1, "abc"), 3);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'z');

	EXPECT_EQ(snprintf(buf, 3, "abcd"), 4);
	EXPECT_STREQ(buf, "ab");
	EXPECT_EQ(scnprintf(buf, 3, "abcd"), 2);
	EXPECT_EQ(scnprintf(buf, 0, "abcd"), 0);
	EXPECT_EQ(scnprintf(buf, 5, "abcd"), 4);

	// A buffer that ends inside right-aligned padding keeps the padding that fits.
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, 4, "%8s", "ab"), 8);
	EXPECT_STREQ(buf, "   ");
	EXPECT_EQ(snprintf(buf, 6, "%7s", "abcd"), 7);
	EXPECT_STREQ(buf, "   ab");
	EXPECT_EQ(snprintf(buf, 4, "%-8s|", "ab"), 9);
	EXPECT_STREQ(buf, "ab ");
	EXPECT_EQ(snprintf(buf, 4, "%8d", 42), 8);
	EXPECT_STREQ(buf, "   ");
	EXPECT_EQ(snprintf(buf, 3, "%d", -12345), 6);
	EXPECT_STREQ(buf, "-1");
	EXPECT_EQ(snprintf(buf, 5, "%#x", 0xabcdef), 8);
	EXPECT_STREQ(buf, "0xab");
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%c%c%c", 'a', 'b', 'c'), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(snprintf(buf + 7, 1, "%5c", 'q'), 5);
	EXPECT_EQ(buf[7], '\0');
	EXPECT_EQ(buf[6], 'z');
	EXPECT_EQ(sprintf(buf, "%s%d", "ab", -7), 4);
	EXPECT_STREQ(buf, "ab-7");
}

TEST(Vsprintf, Pointers)
{
	bool narrow = sizeof(void *) == 4;
	int x;

	EXPECT_FMT(narrow ? "00000000" : "0000000000000000", "%p", nullptr);
	EXPECT_FMT(narrow ? "fffffffe" : "fffffffffffffffe", "%p", ERR_PTR(-2));
	EXPECT_FMT(narrow ? "0xfffffffe" : "0xfffffffffffffffe", "%#p", ERR_PTR(-2));
	EXPECT_FMT("      0", "%7p", nullptr);
	// Before the hashing key exists a pointer prints as eight characters,
	// whatever the width.
	EXPECT_FMT("(ptrval)", "%p", &x);
	EXPECT_FMT("(ptrval)", "%20p", &x);
	// The letters and digits after the 'p' belong to the conversion.
	EXPECT_FMT("[(ptrval)] x", "[%pQ9z] x", &x);
	EXPECT_FMT("[(ptrval)-]", "[%pQ-]", &x);
}

// The first occurrence of each bad input warns once; later ones are silent.
TEST(Vsprintf, Warnings)
{
	char buf[8];
	unsigned int before = warn_count;

	EXPECT_FMT("ab", "ab%nc%d", 1);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_STREQ(warn_text, "Please remove unsupported %n in format string\n");
	EXPECT_FMT("x", "x%q%d", 1);
	EXPECT_FMT("x", "x%jd", 1);
	EXPECT_FMT("abc", "abc%");
	EXPECT_FMT("", "%lll");
	EXPECT_FMT("a", "a%zzd", 1);		// only h and l double
	EXPECT_FMT("a", "a%LLd", 1ll);
	EXPECT_EQ(warn_count, before + 1);

	// Widths are clamped to 2^23 - 1; only the untruncated length shows it.
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%10000000d", 1), 8388607);
	EXPECT_STREQ(buf, "       ");
	EXPECT_EQ(warn_count, before + 2);
	EXPECT_STREQ(warn_text, "field width 10000000 out of range");
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%-*d|", -10000000, 1), 8388608);
	EXPECT_STREQ(buf, "1      ");
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%8388607c", 'x'), 8388607);
	EXPECT_EQ(warn_count, before + 2);

	// Precisions are clamped to 32767.
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%.40000d", 1), 32767);
	EXPECT_STREQ(buf, "0000000");
	EXPECT_EQ(warn_count, before + 3);
	EXPECT_STREQ(warn_text, "precision 40000 too large");
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%.*s", 99999, "ab"), 2);
	EXPECT_EQ(warn_count, before + 3);

	// A size above the largest int is refused and the buffer left alone.
	size_t huge = static_cast<size_t>(0x7fffffff) + 1;
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, huge, "abc"), 0);
	EXPECT_EQ(buf[0], 'z');
	EXPECT_EQ(warn_count, before + 4);
	EXPECT_EQ(scnprintf(buf, huge, "abc"), 0);
	EXPECT_EQ(buf[0], 'z');
	EXPECT_EQ(warn_count, before + 4);
}

struct decode_case {
	const char *fmt;
	u8 state, size, flags, base;
	int field_width, precision, used;
};

TEST(Vsprintf, FormatDecode)
{
	static const decode_case cases[] = {
		{"abc%d", FMT_LITERAL, 0, 0, 0, 0, 0, 3},
		{"%-08.3llx", FMT_NUMBER, 8, FMT_LEFT | FMT_ZEROPAD | FMT_LOWER, 16, 8, 3, 9},
		{"%hhu", FMT_NUMBER, 1, 0, 10, -1, -1, 4},
		{"%+hi", FMT_NUMBER, 2, FMT_PLUS | FMT_SIGNED, 10, -1, -1, 4},
		{"%Lo", FMT_NUMBER, 8, 0, 8, -1, -1, 3},
		{"%zX", FMT_NUMBER, sizeof(size_t), 0, 16, -1, -1, 3},
		{"%12.s", FMT_STRING, 4, 0, 10, 12, -1, 5},
		{"%# c", FMT_CHAR, 4, FMT_ALT | FMT_SPACE, 10, -1, -1, 4},
		{"%pK", FMT_POINTER, 4, 0, 10, -1, -1, 2},
		{"%%", FMT_PERCENT, 4, 0, 10, -1, -1, 2},
		{"%-*d", FMT_WIDTH_ARG, 0, FMT_LEFT, 0, -1, 0, 3},
		{"%5.*s", FMT_PRECISION_ARG, 0, 0, 0, 5, -1, 4},
	};

	for (const auto &c : cases) {
		format_spec spec = {0, 0, 0, 0};
		format_cursor cur = format_decode({c.fmt, FMT_LITERAL, 0}, &spec);

		EXPECT_EQ(cur.state, c.state) << c.fmt;
		EXPECT_EQ(cur.str - c.fmt, c.used) << c.fmt;
		EXPECT_EQ(spec.field_width, c.field_width) << c.fmt;
		EXPECT_EQ(spec.precision, c.precision) << c.fmt;
		if (c.state == FMT_LITERAL)
			continue;
		EXPECT_EQ(spec.flags, c.flags) << c.fmt;
		if (c.state == FMT_WIDTH_ARG || c.state == FMT_PRECISION_ARG)
			continue;
		EXPECT_EQ(cur.size, c.size) << c.fmt;
		EXPECT_EQ(spec.base, c.base) << c.fmt;
	}

	// A width argument continues the same conversion: negative means left.
	format_spec spec = {0, 0, 0, 0};
	format_cursor cur = format_decode({"%0*.2x", FMT_LITERAL, 0}, &spec);
	ASSERT_EQ(cur.state, FMT_WIDTH_ARG);
	spec.field_width = -6;
	cur = format_decode(cur, &spec);
	EXPECT_EQ(cur.state, FMT_NUMBER);
	EXPECT_EQ(spec.field_width, 6);
	EXPECT_EQ(spec.precision, 2);
	EXPECT_EQ(spec.flags, FMT_LEFT | FMT_ZEROPAD | FMT_LOWER);
	EXPECT_EQ(*cur.str, '\0');
}

TEST(Vsprintf, NumToStr)
{
	char buf[24];

	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(num_to_str(buf, 10, 12345, 0), 5);
	EXPECT_EQ(memcmp(buf, "12345z", 6), 0);
	EXPECT_EQ(num_to_str(buf, 10, 12345, 8), 8);
	EXPECT_EQ(memcmp(buf, "   12345z", 9), 0);
	EXPECT_EQ(num_to_str(buf, 1, 7, 0), 1);
	EXPECT_EQ(buf[0], '7');
	EXPECT_EQ(num_to_str(buf, 5, 12345, 0), 5);
	EXPECT_EQ(num_to_str(buf, 20, ~0ull, 0), 20);
	EXPECT_EQ(memcmp(buf, "18446744073709551615", 20), 0);

	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(num_to_str(buf, 4, 12345, 0), 0);
	EXPECT_EQ(num_to_str(buf, 6, 1, 7), 0);
	EXPECT_EQ(buf[0], 'z');
}

TEST(Vsprintf, SpecialHexNumber)
{
	char buf[24];
	char *end = special_hex_number(buf, buf + sizeof(buf), 0xab, 2);

	*end = '\0';
	EXPECT_STREQ(buf, "0x00ab");
	end = special_hex_number(buf, buf + sizeof(buf), 0x123456789ull, 8);
	*end = '\0';
	EXPECT_STREQ(buf, "0x0000000123456789");
	// Short of room it still reports the full length.
	EXPECT_EQ(special_hex_number(buf, buf + 3, 0, 4) - buf, 10);
	EXPECT_EQ(memcmp(buf, "0x0", 3), 0);
}

}
