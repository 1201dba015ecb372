// The formatter as the kernel runs it: 32-bit, big-endian, 64-bit values split
// across register pairs, and buffers at kernel addresses.
#include <vorna/kallsyms.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/random.h>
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

int packed_record(u32 *bin, size_t size, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	int n = vbin_printf(bin, size, f, args);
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

// The pointer extensions on this processor: byte-order options read memory as a
// big-endian machine must, and addresses are 32 bits wide.
void printf_pointers()
{
	static const u8 ip6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const u8 ip4[4] = {192, 168, 0, 1};
	static const u8 mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const u32 host = 0x41424344;
	char hashed[16];

	KTEST_EXPECT(check("192.168.0.1 1.0.168.192", fmt("%pI4 %pI4l", ip4, ip4)));
	KTEST_EXPECT(check("2001:db8::1 00:11:22:33:44:55", fmt("%pI6c %pM", ip6, mac)));
	KTEST_EXPECT(check("ABCD (0x41424344) DCBA (0x41424344)", fmt("%p4ch %p4chR", &host, &host)));
	KTEST_EXPECT(check("DCBA (0x44434241)", fmt("%p4cl", &host)));
	KTEST_EXPECT(check("-EINVAL", fmt("%pe", ERR_PTR(-22))));
	KTEST_EXPECT(check("80100000", fmt("%px", reinterpret_cast<void *>(0x80100000))));

	// A plain %p never shows the address: the hash once the random generator
	// has filled the key, "(ptrval)" before.
	fmt("%p", buf);
	memcpy(hashed, buf, 9);
	KTEST_EXPECT(strlen(hashed) == 8);
	KTEST_EXPECT_EQ(strcmp(hashed, "(ptrval)") != 0, rng_is_initialized());
	fmt("%px", buf);
	KTEST_EXPECT(strcmp(hashed, buf) != 0);
	KTEST_EXPECT(check(hashed, fmt("%pK", buf)));	// kptr_restrict is 0 at boot
}

// The packed form carries a 64-bit value high word first and defers %pS.
void printf_packed()
{
	static u32 bin[16];
	char sym[KSYM_SYMBOL_LEN];
	void *code = reinterpret_cast<void *>(0x80100000);

	KTEST_EXPECT(packed_record(bin, ARRAY_SIZE(bin), "%c%lld|%pS", 'x', 0x0102030405060708ll, code) == 4);
	KTEST_EXPECT(bin[1] == 0x01020304 && bin[2] == 0x05060708);
	sprint_symbol(sym, 0x80100000);
	int n = bstr_printf(buf, sizeof(buf), "%c%lld|%pS", bin);
	KTEST_EXPECT(n == static_cast<int>(strlen(buf)) && !strncmp(buf, "x72623859790382856|", 19) &&
		     !strcmp(buf + 19, sym));
}

}

KTEST_SUITE(printf, "printf",
	{"u64", printf_u64},
	{"widths", printf_widths},
	{"strings", printf_strings},
	{"truncation", printf_truncation},
	{"unbounded", printf_unbounded},
	{"pointers", printf_pointers},
	{"packed", printf_packed});
