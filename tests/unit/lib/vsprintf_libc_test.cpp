// The formatter against the host C library's printf for every conversion both
// define the same way: flags, widths, precisions, star arguments and length
// modifiers over a table of values, each at full size and truncated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <vorna/kernel.h>
#include <vorna/sprintf.h>

int ref_snprintf(char *buf, size_t size, const char *fmt, ...);

namespace {

constexpr size_t BUF = 512;

std::string show(const char *p, size_t n)
{
	return std::string(p, n);
}

// Formats with both at full size and at sizes 0, 1, 2, half, exact and one
// more; results and every byte up to two past the size must agree.
template <typename... A>
void compare(const std::string &f, A... args)
{
	const char *fmt = f.c_str();
	char want[BUF], got[BUF];
	int wn = ref_snprintf(want, sizeof(want), fmt, args...);

	ASSERT_GE(wn, 0) << fmt;
	ASSERT_LT(wn, static_cast<int>(BUF) - 2) << fmt;
	int gn = snprintf(got, sizeof(got), fmt, args...);
	ASSERT_EQ(gn, wn) << fmt;
	ASSERT_EQ(show(got, gn + 1), show(want, wn + 1)) << fmt;

	for (int size : {0, 1, 2, wn / 2, wn, wn + 1}) {
		memset(want, 'z', sizeof(want));
		memset(got, 'z', sizeof(got));
		wn = ref_snprintf(want, size, fmt, args...);
		gn = snprintf(got, size, fmt, args...);
		ASSERT_EQ(gn, wn) << fmt << " size " << size;
		ASSERT_EQ(show(got, size + 2), show(want, size + 2)) << fmt << " size " << size;
	}
}

// The value as the conversion sees it after the length modifier.
unsigned long long narrowed(const std::string &len, long long v)
{
	if (len == "hh")
		return static_cast<unsigned char>(v);
	if (len == "h")
		return static_cast<unsigned short>(v);
	if (len.empty())
		return static_cast<unsigned int>(v);
	if (len == "ll")
		return static_cast<unsigned long long>(v);
	return static_cast<unsigned long>(v);
}

void compare_integer(const std::string &f, const std::string &len, long long v)
{
	if (len == "l")
		compare(f, static_cast<long>(v));
	else if (len == "ll")
		compare(f, v);
	else if (len == "z")
		compare(f, static_cast<size_t>(v));
	else if (len == "t")
		compare(f, static_cast<ptrdiff_t>(v));
	else
		compare(f, static_cast<int>(v));
}

const long long values[] = {
	0, 1, -1, 7, 8, 42, -42, 127, 128, 255, 256, 0x7fff, -32768, 65535,
	99999999, 100000000, 2147483647, -2147483647 - 1, 4294967295ll, 4294967296ll,
	1000000000000ll, -1234567890123456789ll, 9223372036854775807ll,
	-9223372036854775807ll - 1, static_cast<long long>(12345678901234567890ull),
};

TEST(VsprintfLibc, Integers)
{
	static const char *const flag_sets[] = {
		"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "- 0", "+ ",
	};
	static const char *const widths[] = {"", "1", "6", "23"};
	static const char *const precisions[] = {"", ".1", ".5", ".22"};
	static const char *const lengths[] = {"hh", "h", "", "l", "ll", "z", "t"};

	for (std::string flags : flag_sets)
	for (std::string width : widths)
	for (std::string prec : precisions)
	for (std::string len : lengths)
	for (char conv : std::string("diuxXo")) {
		bool alt = flags.find('#') != std::string::npos;
		bool zero = flags.find('0') != std::string::npos;
		bool decimal = conv == 'd' || conv == 'i' || conv == 'u';

		// Where the two differ by design (tested in vsprintf_test.cpp): '0'
		// with a precision, '#' of zero in hex, '#' in octal with a precision;
		// and '#' with decimal is undefined in C.
		if ((zero && !prec.empty()) || (alt && decimal) || (alt && conv == 'o' && !prec.empty()))
			continue;
		std::string f = "%" + flags + width + prec + len + conv;
		for (long long v : values) {
			if (alt && (conv == 'x' || conv == 'X') && narrowed(len, v) == 0)
				continue;
			SCOPED_TRACE(v);
			compare_integer(f, len, v);
			compare_integer("<" + f + ">", len, v);
			if (HasFatalFailure())
				return;
		}
	}
}

TEST(VsprintfLibc, StringsAndCharacters)
{
	static const char *const string_formats[] = {
		"%s", "%5s", "%-5s", "%.2s", "%5.2s", "%-8.3s|", "%.0s", "%.10s", "%12s|", "%-12s|",
		"%1s", "%.5s%s",
	};
	static const char *const strings[] = {"", "a", "hello", "hello world", "\xe9t\xe9", "tab\there"};
	static const char *const char_formats[] = {"%c", "%3c", "%-3c|", "[%c]", "%1c"};
	static const int chars[] = {'a', 0x7f, 0xe9, 0, ' ', 0x141};

	for (const char *f : string_formats)
		for (const char *s : strings)
			compare(f, s, "!");
	for (const char *f : char_formats)
		for (int c : chars)
			compare(f, c);
}

TEST(VsprintfLibc, StarArguments)
{
	for (int w : {-12, -3, -1, 0, 1, 3, 12}) {
		for (long long v : values) {
			compare("%*d|", w, static_cast<int>(v));
			compare("%-*x|", w, static_cast<int>(v));
			compare("%0*lld|", w, v);
		}
		for (int p : {0, 2, 10}) {
			compare("%*.*s|", w, p, "abcdef");
			compare("%.*s|", p, "abcdef");
		}
		compare("%*s|", w, "abc");
		compare("%*c|", w, 'q');
	}
	for (int p : {-1, 2, 6})
		for (long long v : values)
			if (v)
				compare("%.*lld", p, v);
}

TEST(VsprintfLibc, Mixed)
{
	compare("100%%");
	compare("%%d%%");
	compare("plain text, no conversions");
	compare("a%db%sc%xd%%e%5.3sf", -5, "str", 0xabcu, "longer");
	compare("%c%c%c%s%d", 'x', 'y', 'z', "", 0);
	compare("[%-10s|%10s]", "left", "right");
	compare("%lu %ld %zu %zd %td", 4294967295ul, -2147483648l, static_cast<size_t>(12345),
		static_cast<ssize_t>(-1), static_cast<ptrdiff_t>(-77));
	compare("%hhx %hx %x %llx", 0x1ff, 0x1ffff, 0xffffffff, 0xfedcba9876543210ull);
	compare("%i %o %X %u", -12, 0777, 0xface, 3000000000u);
}

}
