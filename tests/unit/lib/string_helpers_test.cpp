// String utilities: sizes with units, escaping and unescaping, quoted copies,
// keyword matching, trimming, integer lists and the bounds-check reports.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>
#include <warn_record.h>

#include "string_helpers_env.h"

namespace {

struct size_case {
	u64 size, blk;
	int units;
	const char *text;
};

const size_case sizes[] = {
	{8192, 4096, STRING_UNITS_10, "33.6 MB"},
	{8192, 4096, STRING_UNITS_2, "32.0 MiB"},
	{1, 1, STRING_UNITS_10, "1.00 B"},
	{0, 512, STRING_UNITS_10, "0 B"},
	{512, 0, STRING_UNITS_2, "0 B"},
	{1000, 1, STRING_UNITS_10 | STRING_UNITS_NO_SPACE | STRING_UNITS_NO_BYTES, "1.00k"},
	{999500, 1, STRING_UNITS_10, "1000 kB"},	// the carry stays in this unit
	{999499, 1, STRING_UNITS_10, "999 kB"},
	{1023, 1, STRING_UNITS_2, "1023 B"},
	{1536, 1, STRING_UNITS_2, "1.50 KiB"},
	{4096, 1ULL << 20, STRING_UNITS_2 | STRING_UNITS_NO_SPACE, "4.00GiB"},
	{1, 1ULL << 40, STRING_UNITS_2 | STRING_UNITS_NO_BYTES, "1.00 Ti"},
	{123456789, 1, STRING_UNITS_10, "123 MB"},
	{12345678, 1, STRING_UNITS_10, "12.3 MB"},
	{1, 1ULL << 63, STRING_UNITS_2, "8.00 EiB"},
	{~0ULL, ~0ULL, STRING_UNITS_10, "340 UNKB"},	// past the last unit
};

struct escape_case {
	const char *src;
	size_t len;
	unsigned int flags;
	const char *only;
	const char *out;
};

const escape_case escapes[] = {
	{"a\n", 3, ESCAPE_ANY | ESCAPE_NP, nullptr, "a\\n\\0"},
	{"a\n", 3, ESCAPE_ANY, nullptr, "\\141\\n\\0"},
	{"abc", 3, ESCAPE_HEX, "ab", "\\x61\\x62c"},
	{"\"\\\a\x1b", 4, ESCAPE_SPECIAL, nullptr, "\\\"\\\\\\a\\e"},
	{"\r\t\v\f", 4, ESCAPE_SPACE, nullptr, "\\r\\t\\v\\f"},
	{"\x01\xe9", 2, ESCAPE_NAP | ESCAPE_HEX, nullptr, "\\x01\\xe9"},
	{"\x01\xe9", 2, ESCAPE_NP | ESCAPE_HEX, nullptr, "\\x01\xe9"},
	{"\x01\xe9", 2, ESCAPE_NA | ESCAPE_HEX, nullptr, "\x01\\xe9"},
	{"\x01 z", 3, ESCAPE_NAP | ESCAPE_OCTAL, nullptr, "\\001 z"},
	// Appended characters are escaped even where a pass-through flag would copy them.
	{"a\"b", 3, ESCAPE_NP | ESCAPE_HEX | ESCAPE_APPEND, "a", "\\x61\"b"},
	// Restricted to the set: other characters are copied whatever the flags.
	{"a\tb\n", 4, ESCAPE_SPACE, "\n", "a\tb\\n"},
	{"x\x7f", 2, 0, nullptr, "x\x7f"},
	{"", 0, ESCAPE_ANY, nullptr, ""},
};

struct unescape_case {
	const char *src;
	size_t size;
	unsigned int flags;
	const char *out;
	int len;
};

const unescape_case unescapes[] = {
	{"\\101\\x41\\q", 0, UNESCAPE_ANY, "AA\\q", 4},
	{"\\777", 0, UNESCAPE_ANY, "?7", 2},
	{"\\1234", 0, UNESCAPE_OCTAL, "S4", 2},
	{"ab\\", 0, UNESCAPE_ANY, "ab\\", 3},		// a trailing lone backslash
	{"\\n\\t\\e\\a\\\"\\\\", 0, UNESCAPE_ANY, "\n\t\x1b\a\"\\", 6},
	{"\\n\\x4", 0, UNESCAPE_SPACE, "\n\\x4", 4},
	{"\\x4g\\xg", 0, UNESCAPE_HEX, "\x04g\\xg", 5},
	{"\\x414", 0, UNESCAPE_HEX, "A4", 2},
	{"\\e\\101", 0, UNESCAPE_OCTAL, "\\eA", 3},
	{"abcdef", 3, UNESCAPE_ANY, "ab", 2},
	{"a\\nb", 3, UNESCAPE_ANY, "a\\", 2},		// no room for the escape
	{"a\\nb", 4, UNESCAPE_ANY, "a\n", 2},
	{"", 0, UNESCAPE_ANY, "", 0},
};

}

TEST(StringHelpers, GetSize)
{
	for (const auto &c : sizes) {
		char buf[32];
		int n = string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.text) << c.size << " x " << c.blk;
		EXPECT_EQ(n, static_cast<int>(strlen(c.text)));
	}
	// The return is snprintf's: the full length, whatever fits.
	char small[4];
	EXPECT_EQ(string_get_size(8192, 4096, STRING_UNITS_10, small, sizeof(small)), 7);
	EXPECT_STREQ(small, "33.");
}

TEST(StringHelpers, EscapeMem)
{
	for (const auto &c : escapes) {
		char out[64];
		memset(out, '#', sizeof(out));
		int n = string_escape_mem(c.src, c.len, out, sizeof(out), c.flags, c.only);
		size_t want = strlen(c.out);
		EXPECT_EQ(n, static_cast<int>(want)) << c.out;
		EXPECT_EQ(memcmp(out, c.out, want), 0) << c.out;
		EXPECT_EQ(out[want], '#') << c.out;	// no NUL appended
		EXPECT_EQ(string_escape_mem(c.src, c.len, nullptr, 0, c.flags, c.only), n) << c.out;
	}
}

TEST(StringHelpers, EscapeMemCutsOutputButCountsAll)
{
	char out[4] = {'#', '#', '#', '#'};

	EXPECT_EQ(string_escape_mem("a\n", 3, out, 2, ESCAPE_ANY | ESCAPE_NP, nullptr), 5);
	EXPECT_EQ(out[0], 'a');
	EXPECT_EQ(out[1], '\\');
	EXPECT_EQ(out[2], '#');
}

TEST(StringHelpers, Unescape)
{
	for (const auto &c : unescapes) {
		char src[32], dst[32];
		ASSERT_GT(strscpy(src, c.src), -1);
		memset(dst, '#', sizeof(dst));
		EXPECT_EQ(string_unescape(src, dst, c.size, c.flags), c.len) << c.src;
		EXPECT_EQ(memcmp(dst, c.out, static_cast<size_t>(c.len) + 1), 0) << c.src;
		// In place gives the same.
		EXPECT_EQ(string_unescape(src, src, c.size, c.flags), c.len) << c.src;
		EXPECT_EQ(memcmp(src, c.out, static_cast<size_t>(c.len) + 1), 0) << c.src;
	}
}

TEST(StringHelpers, QuotableCopies)
{
	long live = test_alloc_live();
	char *q = kstrdup_quotable("a\tb\"c\\d\x1b\x7f", GFP_KERNEL);
	ASSERT_TRUE(q != nullptr);
	EXPECT_STREQ(q, "a\\x09b\\x22c\\x5cd\\x1b\x7f");
	kfree(q);
	EXPECT_TRUE(kstrdup_quotable(nullptr, GFP_KERNEL) == nullptr);
	test_alloc_fail_nth(1);
	EXPECT_TRUE(kstrdup_quotable("x", GFP_KERNEL) == nullptr);
	test_alloc_reset();

	static const char args[] = "ls\0-l\0a\nb\0\0";
	env_cmdline = args;
	env_cmdline_len = sizeof(args) - 1;
	q = kstrdup_quotable_cmdline(nullptr, GFP_KERNEL);
	ASSERT_TRUE(q != nullptr);
	EXPECT_STREQ(q, "ls -l a\\x0ab");
	kfree(q);
	test_alloc_fail_nth(1);		// the work buffer
	EXPECT_TRUE(kstrdup_quotable_cmdline(nullptr, GFP_KERNEL) == nullptr);
	test_alloc_reset();

	file f = {};
	env_path = "/tmp/a\"b";
	q = kstrdup_quotable_file(&f, GFP_KERNEL);
	EXPECT_STREQ(q, "/tmp/a\\x22b");
	kfree(q);
	env_path = nullptr;
	q = kstrdup_quotable_file(&f, GFP_KERNEL);
	EXPECT_STREQ(q, "<too_long>");
	kfree(q);
	q = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "<unknown>");
	kfree(q);
	test_alloc_fail_nth(1);
	q = kstrdup_quotable_file(&f, GFP_KERNEL);
	EXPECT_STREQ(q, "<no_memory>");
	kfree(q);
	test_alloc_reset();

	q = kstrdup_and_replace("a-b-c", '-', '_', GFP_KERNEL);
	EXPECT_STREQ(q, "a_b_c");
	kfree(q);
	test_alloc_fail_nth(1);
	EXPECT_TRUE(kstrdup_and_replace("a-b", '-', '_', GFP_KERNEL) == nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(StringHelpers, TrimAndReplace)
{
	char a[] = "  a b  ";
	EXPECT_STREQ(strim(a), "a b");
	EXPECT_EQ(strim(a), a + 2);
	char b[] = "";
	EXPECT_EQ(strim(b), b);
	char c[] = " \t\n ";
	EXPECT_STREQ(strim(c), "");
	char d[] = "x";
	EXPECT_STREQ(strim(d), "x");

	const char *s = " \t\nz ";
	EXPECT_EQ(skip_spaces(s), s + 3);
	char e[] = "a.b.c";
	EXPECT_EQ(strreplace(e, '.', '/'), e);
	EXPECT_STREQ(e, "a/b/c");
}

TEST(StringHelpers, SysfsMatching)
{
	struct {
		const char *a, *b;
		bool eq;
	} const cases[] = {
		{"on", "on", true}, {"on", "on\n", true}, {"on\n", "on", true},
		{"on\n\n", "on", false}, {"on", "on\n\n", false}, {"on", "off", false},
		{"o", "on", false}, {"on\n", "on\n", true}, {"", "\n", true}, {"", "", true},
		{"on", "on ", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sysfs_streq(c.a, c.b), c.eq) << c.a << " | " << c.b;

	const char *const modes[] = {"off", "on", nullptr, "auto"};
	EXPECT_EQ(__sysfs_match_string(modes, 4, "on\n"), 1);
	EXPECT_EQ(__sysfs_match_string(modes, 4, "auto"), -EINVAL);	// stops at the null entry
	EXPECT_EQ(__sysfs_match_string(modes, 0, "off"), -EINVAL);
	EXPECT_EQ(match_string(modes, 4, "off"), 0);
	EXPECT_EQ(match_string(modes, 4, "on\n"), -EINVAL);
	const char *const all[] = {"a", "b"};
	EXPECT_EQ(sysfs_match_string(all, "b\n"), 1);
}

TEST(StringHelpers, MemcpyAndPad)
{
	char d[8];

	memset(d, 0, sizeof(d));
	memcpy_and_pad(d, 6, "abc", 3, '*');
	EXPECT_EQ(memcmp(d, "abc***\0\0", 8), 0);
	memcpy_and_pad(d, 2, "xyz", 3, '*');
	EXPECT_EQ(memcmp(d, "xyc***\0\0", 8), 0);
}

TEST(StringHelpers, ParseIntArray)
{
	long live = test_alloc_live();
	int *a = nullptr;

	ASSERT_EQ(parse_int_array("1,2,3", 5, &a), 0);
	EXPECT_EQ(a[0], 3);
	EXPECT_EQ(a[1], 1);
	EXPECT_EQ(a[3], 3);
	kfree(a);
	ASSERT_EQ(parse_int_array("1-4,7", 5, &a), 0);
	EXPECT_EQ(a[0], 5);
	EXPECT_EQ(a[4], 4);
	EXPECT_EQ(a[5], 7);
	kfree(a);
	a = nullptr;
	EXPECT_EQ(parse_int_array("", 0, &a), -ENOENT);
	EXPECT_EQ(parse_int_array("x", 1, &a), -ENOENT);
	test_alloc_fail_nth(1);
	EXPECT_EQ(parse_int_array("1,2", 3, &a), -ENOMEM);
	test_alloc_reset();
	EXPECT_TRUE(a == nullptr);

	static const char user[] = "10,-2";
	ASSERT_EQ(parse_int_array_user(user, 5, &a), 0);
	EXPECT_EQ(a[0], 2);
	EXPECT_EQ(a[2], -2);
	kfree(a);
	test_user_fault_from(user + 3);
	EXPECT_EQ(parse_int_array_user(user, 5, &a), -EFAULT);
	test_user_fault_from(nullptr);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(StringHelpers, FortifyReports)
{
	unsigned int before = warn_count;

	__fortify_report(17, 10, 20);
	EXPECT_STREQ(warn_text, "memcpy: detected buffer overflow: 20 byte write of buffer size 10\n");
	__fortify_report(17, 10, 20);
	EXPECT_EQ(warn_count, before + 2);	// every call reports
	__fortify_report(0, 3, 4);
	EXPECT_STREQ(warn_text, "strncpy: detected buffer overflow: 4 byte read of buffer size 3\n");
	__fortify_report(31, 1, 2);
	EXPECT_STREQ(warn_text, "strcpy: detected buffer overflow: 2 byte write of buffer size 1\n");
	__fortify_report(40, 1, 2);
	EXPECT_STREQ(warn_text, "UNKNOWN: detected buffer overflow: 2 byte read of buffer size 1\n");
	__fortify_report(32, 1, 2);
	EXPECT_STREQ(warn_text, "UNKNOWN: detected buffer overflow: 2 byte read of buffer size 1\n");
}
