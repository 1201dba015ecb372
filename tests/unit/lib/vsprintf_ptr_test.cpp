// The pointer extensions of the formatter: one table of cases per extension, the
// shapes the extensions promise, and the null and fault texts of every extension
// that reads through its pointer. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <vorna/blkdev.h>
#include <vorna/byteorder.h>
#include <vorna/dcache.h>
#include <vorna/fs.h>
#include <vorna/in.h>
#include <vorna/in6.h>
#include <vorna/ioport.h>
#include <vorna/kernel.h>
#include <vorna/range.h>
#include <vorna/rtc.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <warn_record.h>

#include "vsprintf_ptr_env.h"

namespace {

char out[512];
int ret;

// No compile-time format checks: the extensions are not the C library's.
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

struct ptr_case {
	const char *fmt;
	const void *ptr;
	const char *want;
};

void check_cases(const ptr_case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		fmt(cases[i].fmt, cases[i].ptr);
		EXPECT_STREQ(out, cases[i].want) << "format " << cases[i].fmt;
		EXPECT_EQ(ret, static_cast<int>(strlen(cases[i].want))) << "format " << cases[i].fmt;
	}
}

#define CHECK_CASES(cases) check_cases(cases, ARRAY_SIZE(cases))

TEST(PointerExt, Resources)
{
	static const resource mem_pref = {.start = 0x10000000, .end = 0x1fffffff,
					  .flags = RES_MEM | RES_PREFETCH};
	static const resource io = {.start = 0x0cf8, .end = 0x0cff, .flags = RES_IO};
	static const resource bus = {.start = 0x00, .end = 0xff, .flags = RES_BUS};
	static const resource irq = {.start = 5, .end = 5, .flags = RES_IRQ};
	static const resource dma = {.start = 1, .end = 3, .flags = RES_DMA};
	static const resource mem_all = {.start = 0x80000000, .end = 0x8fffffff,
					 .flags = RES_MEM | RES_MEM_64 | RES_PREFETCH | RES_WINDOW | RES_DISABLED};
	static const resource unset = {.start = 0, .end = 0xfff, .flags = RES_MEM | RES_UNSET};
	static const resource whole = {.start = 0, .end = 0xffffffff, .flags = RES_MEM | RES_UNSET};
	static const resource untyped = {.start = 0x10, .end = 0x1f, .flags = RES_PREFETCH};
	static const range r = {0x1000, 0x1fff};
	static const range one = {0x123456789ull, 0x123456789ull};
	static const ptr_case cases[] = {
		{"%pR", &mem_pref, "[mem 0x10000000-0x1fffffff pref]"},
		{"%pR", &io, "[io  0x0cf8-0x0cff]"},
		{"%pR", &bus, "[bus 00-ff]"},
		{"%pR", &irq, "[irq 5]"},
		{"%pR", &dma, "[dma 1-3]"},
		{"%pR", &mem_all, "[mem 0x80000000-0x8fffffff 64bit pref window disabled]"},
		{"%pR", &unset, "[mem size 0x00001000]"},
		{"%pR", &whole, "[mem size 0x100000000]"},	// the size of everything does not wrap
		{"%pr", &unset, "[mem 0x00000000-0x00000fff flags 0x20000200]"},
		{"%pr", &mem_pref, "[mem 0x10000000-0x1fffffff flags 0x2200]"},
		// Without a type the form is raw, whatever was asked.
		{"%pR", &untyped, "[??? 0x00000010-0x0000001f flags 0x2000]"},
		{"%pra", &r, "[range 0x0000000000001000-0x0000000000001fff]"},
		{"%pra", &one, "[range 0x0000000123456789]"},
		{"%20pR", &io, " [io  0x0cf8-0x0cff]"},
		{"%.5pR", &io, "[io  "},
	};
	CHECK_CASES(cases);
}

TEST(PointerExt, MacAddresses)
{
	static const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const ptr_case cases[] = {
		{"%pM", mac, "00:11:22:33:44:55"},
		{"%pMR", mac, "55:44:33:22:11:00"},
		{"%pMF", mac, "00-11-22-33-44-55"},
		{"%pm", mac, "001122334455"},
		{"%pmR", mac, "554433221100"},
		{"%-14pm|", mac, "001122334455  |"},
	};
	CHECK_CASES(cases);
}

TEST(PointerExt, Ipv4)
{
	static const u8 ip[4] = {192, 168, 0, 1};
	static const ptr_case cases[] = {
		{"%pI4", ip, "192.168.0.1"},
		{"%pi4", ip, "192.168.000.001"},
		{"%pI4l", ip, "1.0.168.192"},
		{"%pI4h", ip, "192.168.0.1"},
		{"%pI4n", ip, "192.168.0.1"},
		{"%pI4b", ip, "192.168.0.1"},
		{"%pi4l", ip, "001.000.168.192"},
		{"%pIx", ip, "(%pI?)"},
		{"%pix", ip, "(%pi?)"},
	};
	CHECK_CASES(cases);
}

struct ip6_case {
	u8 addr[16];
	const char *compressed;
};

TEST(PointerExt, Ipv6)
{
	static const ip6_case cases[] = {
		{{}, "::"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
		{{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "1:0:0:1::1"},
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
		{{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "1::"},
		// Of two equal runs the first is compressed.
		{{0, 1, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 4}, "1::2:3:0:0:4"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, "::ffff:1.2.3.4"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 192, 0, 2, 1}, "fe80::5efe:192.0.2.1"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0x5e, 0xfe, 192, 0, 2, 1}, "fe80::200:5efe:192.0.2.1"},
		{{0xab, 0xcd, 0x0e, 0xf0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, "abcd:ef0::1234"},
	};
	for (const ip6_case &c : cases)
		EXPECT_FMT(c.compressed, "%pI6c", c.addr);

	const u8 *a = cases[3].addr;
	EXPECT_FMT("2001:0db8:0000:0001:0001:0001:0001:0001", "%pI6", a);
	EXPECT_FMT("20010db8000000010001000100010001", "%pi6", a);
	// The compressed form is for the separated form only.
	EXPECT_FMT("20010db8000000010001000100010001", "%pi6c", a);
}

TEST(PointerExt, SocketAddresses)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = cpu_to_be16(80);
	const u8 v4[4] = {10, 0, 0, 1};
	memcpy(&sin.sin_addr, v4, 4);

	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = cpu_to_be16(443);
	sin6.sin6_flowinfo = cpu_to_be32(0xf2345678);	// the top four bits are not flow information
	sin6.sin6_scope_id = 3;
	const u8 v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	memcpy(&sin6.sin6_addr, v6, 16);

	sockaddr other = {};
	other.sa_family = 1;

	const ptr_case cases[] = {
		{"%pIS", &sin, "10.0.0.1"},
		{"%pISp", &sin, "10.0.0.1:80"},
		{"%pISpl", &sin, "1.0.0.10:80"},
		{"%piSp", &sin, "010.000.000.001:80"},
		{"%pIS", &sin6, "2001:0db8:0000:0000:0000:0000:0000:0001"},
		{"%pISc", &sin6, "2001:db8::1"},
		{"%pISpc", &sin6, "[2001:db8::1]:443"},
		{"%pISfc", &sin6, "[2001:db8::1]/36984440"},
		{"%pISsc", &sin6, "[2001:db8::1]%3"},
		{"%pISpfsc", &sin6, "[2001:db8::1]:443/36984440%3"},
		{"%piSp", &sin6, "[20010db8000000000000000000000001]:443"},
		{"%pIS", &other, "(einval)"},
	};
	CHECK_CASES(cases);
}

TEST(PointerExt, EscapedBuffers)
{
	static const char bytes[] = {'a', '\n', '\0', '"'};

	EXPECT_FMT("a\\n\\0", "%*pE", 3, bytes);
	EXPECT_FMT("\\141\\n\\0", "%*pEa", 3, bytes);
	EXPECT_FMT("\\x61\\x0a", "%*pEh", 2, bytes);
	// Printable characters pass before any class escapes them.
	EXPECT_FMT("a\\n\\0\"", "%*pEscnp", 4, bytes);
	EXPECT_FMT("a", "%pE", bytes);			// no count: one byte
	EXPECT_FMT("", "%*pE", 0, nullptr);		// nothing to print, nothing read
	EXPECT_FMT("(null)", "%*pE", 2, nullptr);
	// Cut at the end of the buffer, but the length is the whole escape.
	char small[4];
	EXPECT_EQ(snprintf(small, sizeof(small), "%*pE", 3, bytes), 5);
	EXPECT_STREQ(small, "a\\n");
}

TEST(PointerExt, Uuids)
{
	static const u8 uuid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	static const ptr_case cases[] = {
		{"%pU", uuid, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
		{"%pUb", uuid, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
		{"%pUB", uuid, "00010203-0405-0607-0809-0A0B0C0D0E0F"},
		{"%pUl", uuid, "03020100-0504-0706-0809-0a0b0c0d0e0f"},
		{"%pUL", uuid, "03020100-0504-0706-0809-0A0B0C0D0E0F"},
	};
	CHECK_CASES(cases);
}

TEST(PointerExt, HexBuffers)
{
	static const u8 bytes[4] = {0x01, 0x02, 0x03, 0xab};

	EXPECT_FMT("01 02 03 ab", "%*ph", 4, bytes);
	EXPECT_FMT("01:02:03:ab", "%*phC", 4, bytes);
	EXPECT_FMT("01-02-03-ab", "%*phD", 4, bytes);
	EXPECT_FMT("010203ab", "%*phN", 4, bytes);
	EXPECT_FMT("01", "%ph", bytes);
	EXPECT_FMT("", "%*ph", 0, nullptr);
	EXPECT_FMT("(null)", "%*ph", 4, nullptr);

	// At most 64 bytes.
	static u8 big[100];
	fmt("%*phN", 100, big);
	EXPECT_EQ(ret, 128);
}

TEST(PointerExt, Bitmaps)
{
	unsigned long low[2] = {0x10f, 0};		// bits 0-3 and 8
	unsigned long wide[64 / sizeof(long)] = {};	// bits 0 and 32 of 40
	wide[0] = 1;
	wide[32 / (8 * sizeof(long))] |= 1ul << (32 % (8 * sizeof(long)));
	unsigned long tail[1] = {~0ul};			// bits past the count do not count

	EXPECT_FMT("010f", "%*pb", 16, low);
	EXPECT_FMT("0-3,8", "%*pbl", 16, low);
	EXPECT_FMT("01,00000001", "%*pb", 40, wide);
	EXPECT_FMT("0,32", "%*pbl", 40, wide);
	EXPECT_FMT("f", "%*pb", 4, tail);
	EXPECT_FMT("0-3", "%*pbl", 4, tail);
	EXPECT_FMT("7fffffff", "%*pb", 31, tail);
	EXPECT_FMT("0-30", "%*pbl", 31, tail);
	EXPECT_FMT("", "%*pb", 0, low);
	EXPECT_FMT("", "%*pbl", 0, low);
}

TEST(PointerExt, ErrorNames)
{
	int x;

	EXPECT_FMT("-EINVAL", "%pe", ERR_PTR(-22));
	EXPECT_FMT("-ENOSYS", "%pe", ERR_PTR(-89));
	EXPECT_FMT("[   -EDQUOT]", "[%10pe]", ERR_PTR(-1133));
	EXPECT_FMT("-4095", "%pe", ERR_PTR(-4095));	// no name: the number
	// Not an error pointer: a plain %p, hashed.
	char plain[32];
	snprintf(plain, sizeof(plain), "%p", static_cast<void *>(&x));
	EXPECT_FMT(plain, "%pe", &x);
}

TEST(PointerExt, FlagNames)
{
	const unsigned int gfp[] = {0, 0xcc0, 0xcc1, 0x400cc0, 0x80000000u, 0xcc0 | 0x40000000};
	const char *gfp_want[] = {"", "GFP_KERNEL", "GFP_KERNEL|GFP_DMA", "GFP_KERNEL_ACCOUNT",
				  "0x80000000", "GFP_KERNEL|0x40000000"};
	for (size_t i = 0; i < ARRAY_SIZE(gfp); i++)
		EXPECT_FMT(gfp_want[i], "%pGg", &gfp[i]);

	const unsigned long vma[] = {0x3, 0x8000000, 0x80000077};
	const char *vma_want[] = {"read|write", "0x8000000",
				  "read|write|exec|mayread|maywrite|mayexec|mergeable"};
	for (size_t i = 0; i < ARRAY_SIZE(vma); i++)
		EXPECT_FMT(vma_want[i], "%pGv", &vma[i]);

	const unsigned long page[] = {0x40000011, 0, 0xc0000081};
	const char *page_want[] = {"0x40000011(locked|dirty|zone=1)", "0x0(zone=0)",
				   "0xc0000081(locked|waiters|zone=3)"};
	for (size_t i = 0; i < ARRAY_SIZE(page); i++)
		EXPECT_FMT(page_want[i], "%pGp", &page[i]);

	EXPECT_FMT("(%pG?)", "%pGx", &gfp[1]);
}

TEST(PointerExt, Symbols)
{
	void *addr = reinterpret_cast<void *>(0x80100011ul);
	static const struct {
		const char *fmt;
		const char *want;
	} cases[] = {
		{"%pS", "S:80100011"},
		{"%pSR", "S:80100010"},		// the mode bit is cleared
		{"%pSb", "Sb:80100011"},
		{"%pSRb", "Sb:80100010"},
		{"%ps", "s:80100011"},
		{"%pB", "B:80100011"},
		{"%pBb", "Bb:80100011"},
		{"%12ps|", "  s:80100011|"},
		{"%.4pS", "S:80"},
	};
	for (const auto &c : cases)
		EXPECT_FMT(c.want, c.fmt, addr);
	// Symbols read nothing through the pointer: null is an address like any other.
	EXPECT_FMT("S:0", "%pS", nullptr);
}

// Formats outer, whose %pV is inner with the remaining arguments, into buf.
int nested(char *buf, size_t size, const char *outer, const char *inner, ...)
{
	va_list args;
	va_start(args, inner);
	va_format_args vaf = {inner, &args};
	int n = snprintf(buf, size, outer, &vaf);
	va_end(args);
	return n;
}

TEST(PointerExt, NestedFormat)
{
	char small[4];

	EXPECT_EQ(nested(out, sizeof(out), "[%pV]", "%d-%s", 7, "x"), 5);
	EXPECT_STREQ(out, "[7-x]");
	// The caller's width does not apply.
	EXPECT_EQ(nested(out, sizeof(out), "[%10pV]", "%s", "ab"), 4);
	EXPECT_STREQ(out, "[ab]");
	// Cut at the end of the buffer, counted in full.
	EXPECT_EQ(nested(small, sizeof(small), "x%pV-", "abcdef"), 8);
	EXPECT_STREQ(small, "xab");
}

TEST(PointerExt, FixedWidthValues)
{
	const u64 features = 0x1122334455667788ull;
	const phys_addr_t phys = 0x1fc00000;
	const dma_addr_t dma = 0x1234;

	EXPECT_FMT("0x1122334455667788", "%pNF", &features);
	EXPECT_FMT("(%pN?)", "%pNx", &features);
	EXPECT_FMT("0x1fc00000", "%pa", &phys);
	EXPECT_FMT("0x1fc00000", "%pap", &phys);
	EXPECT_FMT("0x00001234", "%pad", &dma);
}

TEST(PointerExt, FourCharacterCodes)
{
	const u32 pixel = 0x34325258;			// "XR24" from the low byte up
	const u32 pixel_be = pixel | 1u << 31;
	const u32 host = 0x41424344;
	const u8 bytes[] = {0x41, 0x42, 0x43, 0x44};
	const u8 odd[] = {0x41, 0x01, 0x43, 0x80};

	EXPECT_FMT("XR24 little-endian (0x34325258)", "%p4cc", &pixel);
	EXPECT_FMT("XR24 big-endian (0xb4325258)", "%p4cc", &pixel_be);
	EXPECT_FMT("ABCD (0x41424344)", "%p4ch", &host);
	EXPECT_FMT("DCBA (0x41424344)", "%p4chR", &host);
	EXPECT_FMT("DCBA (0x44434241)", "%p4cl", bytes);
	EXPECT_FMT("ABCD (0x41424344)", "%p4cb", bytes);
	EXPECT_FMT("A.C. (0x41014380)", "%p4cb", odd);
	EXPECT_FMT("(%p4?)", "%p4x", bytes);
	EXPECT_FMT("(%p4?)", "%p4cx", bytes);
	// Read without alignment.
	u8 shifted[5] = {0, 0x41, 0x42, 0x43, 0x44};
	EXPECT_FMT("ABCD (0x41424344)", "%p4cb", shifted + 1);
}

TEST(PointerExt, Dentries)
{
	dentry root = {}, etc = {}, passwd = {}, orphan = {};
	root.d_parent = &root;
	root.d_name = {1, 0, "/"};
	etc.d_parent = &root;
	etc.d_name = {3, 0, "etc"};
	passwd.d_parent = &etc;
	passwd.d_name = {6, 0, "passwd"};
	orphan.d_parent = nullptr;
	orphan.d_name = {6, 0, "orphan"};
	file f = {};
	f.f_path.dentry = &passwd;

	const ptr_case cases[] = {
		{"%pd", &passwd, "passwd"},
		{"%pd2", &passwd, "etc/passwd"},
		{"%pd3", &passwd, "/etc/passwd"},
		{"%pd4", &passwd, "/etc/passwd"},	// the walk stops at the root
		{"%pd2", &etc, "/etc"},
		{"%pd", &root, "/"},
		{"%pd3", &root, "/"},
		{"%.3pd2", &passwd, "etc"},
		{"%12pd|", &passwd, "      passwd|"},
		{"%-12pd|", &passwd, "passwd      |"},
		{"%pd2", &orphan, "(null)"},		// a bad parent is never read through
		{"%pD", &f, "passwd"},
		{"%pD2", &f, "etc/passwd"},
	};
	CHECK_CASES(cases);
}

TEST(PointerExt, BlockDevices)
{
	gendisk sda = {"sda"}, mmc = {"mmcblk0"};
	gendisk full;
	memset(full.disk_name, 'x', sizeof(full.disk_name));	// no NUL at all
	block_device whole = {&sda, 0}, part = {&sda, 1}, mmc_part = {&mmc, 1};
	block_device full_part = {&full, 2}, part_high = {&sda, 0x1200 | 12};

	const ptr_case cases[] = {
		{"%pg", &whole, "sda"},
		{"%pg", &part, "sda1"},
		{"%pg", &mmc_part, "mmcblk0p1"},
		{"%pg", &part_high, "sda12"},		// only bits 0-7 are the number
		{"%pg", &full_part, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx2"},
	};
	CHECK_CASES(cases);
}

TEST(PointerExt, ClocksAndStrings)
{
	clk osc = {"osc"};

	EXPECT_FMT("osc", "%pC", &osc);
	EXPECT_FMT("osc", "%pCn", &osc);
	EXPECT_FMT("  osc", "%5pC", &osc);
	EXPECT_FMT("abc", "%pks", "abc");
	EXPECT_FMT("abc", "%pus", "abc");
	EXPECT_FMT("(einval)", "%pkx", "abc");

	unsigned int before = warn_count;
	EXPECT_FMT("(%pA?)", "%pA", "x");
	EXPECT_FMT("(%pA?)", "%pA", "x");
	EXPECT_EQ(warn_count, before + 1);	// once
	EXPECT_STREQ(warn_text, "Please remove %pA from non-Rust code\n");
}

TEST(PointerExt, Times)
{
	const rtc_time tm = {56, 34, 12, 31, 0, 125, 5, 30, 0};
	const ptr_case rtc_cases[] = {
		{"%ptR", &tm, "2025-01-31T12:34:56"},
		{"%ptRd", &tm, "2025-01-31"},
		{"%ptRt", &tm, "12:34:56"},
		{"%ptRs", &tm, "2025-01-31 12:34:56"},
		{"%ptRr", &tm, "0125-00-31T12:34:56"},
		{"%ptRdr", &tm, "0125-00-31"},
		{"%ptRrs", &tm, "0125-00-31 12:34:56"},
		{"%ptX", &tm, "(%pt?)"},
		{"%30ptR|", &tm, "2025-01-31T12:34:56|"},	// no width padding
	};
	CHECK_CASES(rtc_cases);

	const s64 secs[] = {1738326896, 0, -1, 951782400};
	const char *want[] = {"2025-01-31T12:34:56", "1970-01-01T00:00:00", "1969-12-31T23:59:59",
			      "2000-02-29T00:00:00"};
	for (size_t i = 0; i < ARRAY_SIZE(secs); i++)
		EXPECT_FMT(want[i], "%ptT", &secs[i]);
	EXPECT_FMT("2000-02-29", "%ptTd", &secs[3]);
}

// The calendar conversion behind %ptT, including the fields it does not print.
TEST(PointerExt, CalendarFields)
{
	static const struct {
		long long secs;
		long fields[8];	// sec, min, hour, mday, mon, year, wday, yday
	} cases[] = {
		{0, {0, 0, 0, 1, 0, 70, 4, 0}},
		{-1, {59, 59, 23, 31, 11, 69, 3, 364}},
		{951782400, {0, 0, 0, 29, 1, 100, 2, 59}},
		{951868800, {0, 0, 0, 1, 2, 100, 3, 60}},
		{1738326896, {56, 34, 12, 31, 0, 125, 5, 30}},
		{-62135596800ll, {0, 0, 0, 1, 0, -1899, 1, 0}},	// 0001-01-01, a Monday
	};
	for (const auto &c : cases) {
		long got[8];
		env_time64_to_tm(c.secs, got);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(got[i], c.fields[i]) << "seconds " << static_cast<long>(c.secs) << " field " << i;
	}
}

struct tree {
	device_node root, soc, serial;
	property compatible;

	tree()
	{
		static const char compat[] = "ns16550a\0ns16550";
		env_node(&root, nullptr, "");
		env_node(&soc, &root, "soc");
		env_node(&serial, &soc, "serial@3f8");
		serial.phandle = 5;
		serial.flags = 1ul << OF_POPULATED;
		env_property(&serial, &compatible, "compatible", compat, sizeof(compat));
	}
};

TEST(PointerExt, DeviceTreeNodes)
{
	tree t;
	const ptr_case cases[] = {
		{"%pOF", &t.serial, "/soc/serial@3f8"},
		{"%pOFf", &t.serial, "/soc/serial@3f8"},
		{"%pOFxyz", &t.serial, "/soc/serial@3f8"},
		{"%pOFn", &t.serial, "serial"},
		{"%pOFp", &t.serial, "5"},
		{"%pOFP", &t.serial, "serial@3f8"},
		{"%pOFP", &t.root, "/"},
		{"%pOFF", &t.serial, "--P-"},
		{"%pOFc", &t.serial, "ns16550a"},
		{"%pOFC", &t.serial, "\"ns16550a\",\"ns16550\""},
		{"%pOFc", &t.soc, ""},			// no compatible: nothing
		{"%pOFnp", &t.serial, "serial:5"},
		{"%pOFnpFx", &t.serial, "serial:5:--P-"},
		{"%20pOFn|", &t.serial, "              serial|"},
		{"%-12pOFnp|", &t.serial, "serial:5    |"},
		{"%.3pOFn", &t.serial, "ser"},
		{"%pOx", &t.serial, "(%pO?)"},
		{"%pfw", &t.serial.fwnode, "/soc/serial@3f8"},
		{"%pfwf", &t.serial.fwnode, "/soc/serial@3f8"},
		{"%pfwP", &t.serial.fwnode, "serial@3f8"},
		{"%17pfwP|", &t.serial.fwnode, "       serial@3f8|"},
		{"%pfx", &t.serial.fwnode, "(%pf?)"},
	};
	CHECK_CASES(cases);

	t.serial.flags = 1ul << OF_DYNAMIC | 1ul << OF_DETACHED | 1ul << OF_POPULATED_BUS;
	EXPECT_FMT("Dd-B", "%pOFF", &t.serial);
}

// Every extension that reads through its pointer prints the null or fault text
// instead, as an error text: eight characters at most, widened to the width.
TEST(PointerExt, NullAndFault)
{
	static const char *const formats[] = {
		"%pR", "%pr", "%pra", "%pM", "%pm", "%pI4", "%pI6c", "%pISpc", "%pU", "%pd",
		"%pD", "%pg", "%pC", "%ptR", "%ptT", "%pGg", "%pOF", "%pfw", "%pNF", "%p4cc",
		"%pa", "%pks", "%ph", "%pb", "%pbl", "%pV",
	};
	const void *fault = reinterpret_cast<const void *>(uintptr_t(16));

	for (const char *f : formats) {
		fmt(f, nullptr);
		EXPECT_STREQ(out, "(null)") << f;
		fmt(f, fault);
		EXPECT_STREQ(out, "(efault)") << f;
		fmt(f, ERR_PTR(-5));
		EXPECT_STREQ(out, "(efault)") << f;
	}
	EXPECT_FMT("    (null)", "%10pM", nullptr);
	EXPECT_FMT("(nu", "%.3pM", nullptr);
}

// The extension letters belong to the conversion; a buffer that ends inside an
// extension's text keeps the length of the whole.
TEST(PointerExt, Truncation)
{
	static const u8 ip[4] = {192, 168, 0, 1};
	static const u8 mac[6] = {};
	char small[6];

	memset(small, 'z', sizeof(small));
	EXPECT_EQ(snprintf(small, 5, "%pI4!", ip), 12);
	EXPECT_STREQ(small, "192.");
	EXPECT_EQ(small[5], 'z');
	EXPECT_EQ(snprintf(nullptr, 0, "<%pM>", mac), 19);
}

}
