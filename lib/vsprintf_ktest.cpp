// The formatter as the kernel runs it: 32-bit, big-endian, 64-bit values split
// across register pairs, and buffers at kernel addresses.
#include <vorna/ktest.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

char buf[64];

bool check(const char *want, int ret)
{
	return !strcmp(buf, want) && ret == static_cast<int>(strlen(want));
}

// Without format checks: the narrowing conversions are meant to cut an int.
int fmt(const char *f, ...)
{
	va_list args;

	va_start(args, f);
	int n = vsnprintf(buf, sizeof(buf), f, args);
	va_end(args);
	return n;
}

void printf_u64()
{
	KTEST_EXPECT(check("18446744073709551615", snprintf(buf, sizeof(buf), "%llu", ~0ull)));
	KTEST_EXPECT(check("-9223372036854775808",
			   snprintf(buf, sizeof(buf), "%lld", -9223372036854775807ll - 1)));
	KTEST_EXPECT(check("-1 fedcba9876543210 1",
			   snprintf(buf, sizeof(buf), "%lld %llx %d", -1ll, 0xfedcba9876543210ull, 1)));
	KTEST_EXPECT(check("4294967296 99999999 100000000",
			   snprintf(buf, sizeof(buf), "%llu %llu %llu", 4294967296ull,
				    99999999ull, 100000000ull)));
	KTEST_EXPECT(check("0x0000000123456789",
			   snprintf(buf, sizeof(buf), "%#018llx", 0x123456789ull)));
}

void printf_widths()
{
	KTEST_EXPECT(check("-0042|42   |", snprintf(buf, sizeof(buf), "%05d|%-5d|", -42, 42)));
	KTEST_EXPECT(check("7   |   7", snprintf(buf, sizeof(buf), "%*d|%*d", -4, 7, 4, 7)));
	KTEST_EXPECT(check("0xff 010 005 ffffffff",
			   snprintf(buf, sizeof(buf), "%#x %#o %.3d %lx", 255, 8, 5, -1ul)));
	KTEST_EXPECT(check("-1 2345", fmt("%hhd %hx", 255, 0x12345)));
}

void printf_strings()
{
	const char *none = nullptr;

	KTEST_EXPECT(check("   ab|a|(null)", snprintf(buf, sizeof(buf), "%5s|%.1s|%s", "ab", "ab", none)));
	KTEST_EXPECT(check("x    |    y|%", snprintf(buf, sizeof(buf), "%-5c|%5c|%%", 'x', 'y')));
}

void printf_truncation()
{
	memset(buf, 'z', sizeof(buf));
	KTEST_EXPECT(snprintf(buf, 0, "abc") == 3 && buf[0] == 'z');
	KTEST_EXPECT(snprintf(buf, 3, "abcd") == 4 && !strcmp(buf, "ab"));
	KTEST_EXPECT(scnprintf(buf, 3, "abcd") == 2);
	KTEST_EXPECT(snprintf(buf, 4, "%8s", "ab") == 8 && !strcmp(buf, "   "));
	KTEST_EXPECT(snprintf(buf, 5, "%llu", 12345678901ull) == 11 && !strcmp(buf, "1234"));
}

// Kernel addresses lie above 2 GiB, so the unbounded forms' end wraps around
// the address space and must be cut at its top.
void printf_unbounded()
{
	char local[16];

	memset(local, 'z', sizeof(local));
	KTEST_EXPECT(sprintf(local, "%s-%d", "ab", 12) == 5 && !strcmp(local, "ab-12"));
	KTEST_EXPECT(local[6] == 'z');
	KTEST_EXPECT(sprintf(buf, "%x", 0xbeef) == 4 && !strcmp(buf, "beef"));
}

}

KTEST_SUITE(printf, "printf",
	{"u64", printf_u64},
	{"widths", printf_widths},
	{"strings", printf_strings},
	{"truncation", printf_truncation},
	{"unbounded", printf_unbounded});
