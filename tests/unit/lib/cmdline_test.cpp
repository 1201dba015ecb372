// Command-line and option-string parsing. Uses only the test subset that also
// runs on the target.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/cmdline.h>
#include <vorna/string.h>

namespace {

TEST(Cmdline, GetOption)
{
	static const struct {
		const char *text;
		int result;
		int value;
		unsigned int used;
	} cases[] = {
		{ "-12,x", 2, -12, 4 },
		{ "7", 1, 7, 1 },
		{ "abc", 0, 0, 0 },
		{ "", 0, 99, 0 },		// nothing read, nothing stored
		{ "0x10-3", 3, 16, 4 },		// the '-' of a range stays
		{ "010 ", 1, 8, 3 },
	};

	for (const auto &c : cases) {
		char *p = const_cast<char *>(c.text);
		int v = 99;
		EXPECT_EQ(get_option(&p, &v), c.result) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
		EXPECT_EQ(p, c.text + c.used) << c.text;
	}
	char *p = nullptr;
	EXPECT_EQ(get_option(&p, nullptr), 0);
	char text[] = "5,6";
	p = text;
	EXPECT_EQ(get_option(&p, nullptr), 2);	// the result is optional
	EXPECT_EQ(p, text + 2);
}

TEST(Cmdline, GetOptions)
{
	static const struct {
		const char *text;
		int nints;
		int expect[8];	// count, then the values
		unsigned int used;
	} cases[] = {
		{ "1,2,3", 10, { 3, 1, 2, 3 }, 5 },
		{ "1-4,7", 10, { 5, 1, 2, 3, 4, 7 }, 5 },
		{ "5-3", 10, { 0 }, 2 },
		{ "1,2,3", 3, { 2, 1, 2 }, 4 },
		{ "3-3", 10, { 1, 3 }, 3 },
		{ "-3--1,x", 10, { 3, -3, -2, -1 }, 6 },
		{ "1,x", 10, { 1, 1 }, 2 },
		// A range cut short by the capacity counts only what was stored.
		{ "1-100", 5, { 4, 1, 2, 3, 4 }, 2 },
		{ "7,1-3", 4, { 3, 7, 1, 2 }, 4 },
	};

	for (const auto &c : cases) {
		int ints[12];
		for (int &v : ints)
			v = 0x5555;
		const char *end = get_options(c.text, c.nints, ints);
		EXPECT_EQ(end, c.text + c.used) << c.text;
		ASSERT_LT(ints[0], c.nints) << c.text;
		EXPECT_EQ(ints[0], c.expect[0]) << c.text;
		for (int i = 1; i <= ints[0]; i++)
			EXPECT_EQ(ints[i], c.expect[i]) << c.text << " value " << i;
		// Nothing is stored beyond the capacity.
		for (int i = c.nints; i < 12; i++)
			EXPECT_EQ(ints[i], 0x5555) << c.text << " slot " << i;
	}
}

// With no room the list is only counted, ranges with all their members.
TEST(Cmdline, GetOptionsCounts)
{
	static const struct {
		const char *text;
		int count;
	} cases[] = {
		{ "1,2,3", 3 }, { "1-4,7", 5 }, { "0-1023", 1024 }, { "", 0 }, { "5-3", 0 }, { "x", 0 },
	};

	for (const auto &c : cases) {
		int ints[2] = { -1, 0x5555 };
		get_options(c.text, 0, ints);
		EXPECT_EQ(ints[0], c.count) << c.text;
		EXPECT_EQ(ints[1], 0x5555) << c.text;
	}
}

TEST(Cmdline, Memparse)
{
	static const struct {
		const char *text;
		u64 value;
		unsigned int used;
	} cases[] = {
		{ "64K", 65536, 3 },
		{ "64k", 65536, 3 },
		{ "3M", 3ull << 20, 2 },
		{ "3m", 3ull << 20, 2 },
		{ "1g", 1ull << 30, 2 },
		{ "1G", 1ull << 30, 2 },
		{ "2T", 2ull << 40, 2 },
		{ "2t", 2ull << 40, 2 },
		{ "5P", 5ull << 50, 2 },
		{ "5p", 5ull << 50, 2 },
		{ "7E", 7ull << 60, 2 },
		{ "7e", 7ull << 60, 2 },
		{ "17E", 1ull << 60, 3 },	// the high bits are lost
		{ "0x10M", 16ull << 20, 5 },
		{ "010K", 8ull << 10, 4 },
		{ "10x", 10, 2 },
		{ "10", 10, 2 },
		{ "K", 0, 1 },			// no digits: 0 times the suffix
		{ "4KB", 4096, 2 },		// one suffix letter only
	};

	for (const auto &c : cases) {
		char *end = nullptr;
		EXPECT_EQ(memparse(c.text, &end), c.value) << c.text;
		EXPECT_EQ(end, c.text + c.used) << c.text;
	}
	EXPECT_EQ(memparse("1M", nullptr), 1ull << 20);
}

TEST(Cmdline, NextArg)
{
	char line[] = "foo=bar baz  =x \"quoted=a b\" q=\"c d\" last";
	char *param, *val;
	char *p = line;

	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "foo");
	EXPECT_STREQ(val, "bar");
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "baz");
	EXPECT_EQ(val, nullptr);
	// The white space after a word is skipped.
	EXPECT_EQ(*p, '=');
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "=x");
	EXPECT_EQ(val, nullptr);
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "quoted");
	EXPECT_STREQ(val, "a b");
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "q");
	EXPECT_STREQ(val, "c d");
	p = next_arg(p, &param, &val);
	EXPECT_STREQ(param, "last");
	EXPECT_EQ(val, nullptr);
	EXPECT_EQ(*p, '\0');
}

TEST(Cmdline, NextArgEdges)
{
	static const struct {
		const char *text;
		const char *param;
		const char *val;	// null: no value
		const char *rest;
	} cases[] = {
		{ "a==b", "a", "=b", "" },		// the first '=' splits
		{ "=a=b", "=a", "b", "" },		// but not one in the first place
		{ "a=", "a", "", "" },
		{ "\"a b\" c", "a b", nullptr, "c" },
		{ "x=\"1 2\"\ty", "x", "1 2", "y" },
		{ "x=\"unterminated rest", "x", "unterminated rest", "" },
		{ "k=v\"w\" z", "k", "v\"w\"", "z" },	// quotes inside a value stay
		{ "\"", "", nullptr, "" },
	};

	for (const auto &c : cases) {
		char buf[64];
		char *param, *val;
		memcpy(buf, c.text, strlen(c.text) + 1);
		char *rest = next_arg(buf, &param, &val);
		EXPECT_STREQ(param, c.param) << c.text;
		if (c.val) {
			EXPECT_STREQ(val, c.val) << c.text;
		} else {
			EXPECT_EQ(val, nullptr) << c.text;
		}
		EXPECT_STREQ(rest, c.rest) << c.text;
	}
}

TEST(Cmdline, ParseOptionStr)
{
	static const struct {
		const char *list;
		const char *option;
		bool found;
	} cases[] = {
		{ "a,bc,d", "bc", true },
		{ "a,bc,d", "b", false },
		{ "a,bc,d", "d", true },
		{ "a,bc,d", "a", true },
		{ "a,bc,d", "bcd", false },
		{ "", "a", false },
		{ "", "", false },
		{ "a,,b", "", true },		// the empty element
		{ "abc", "ab", false },
	};

	for (const auto &c : cases)
		EXPECT_EQ(parse_option_str(c.list, c.option), c.found) << c.list << " / " << c.option;
}

TEST(Cmdline, ArgvSplit)
{
	long live = test_alloc_live();
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  a\tb ", &argc);

	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 2);
	EXPECT_STREQ(argv[0], "a");
	EXPECT_STREQ(argv[1], "b");
	EXPECT_EQ(argv[2], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, " \n ", nullptr);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "/sbin/hotplug net add", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 3);
	EXPECT_STREQ(argv[0], "/sbin/hotplug");
	EXPECT_STREQ(argv[2], "add");
	argv_free(argv);
	EXPECT_EQ(test_alloc_live(), live);
}

// Either allocation failing gives null and leaks nothing.
TEST(Cmdline, ArgvSplitOutOfMemory)
{
	long live = test_alloc_live();

	for (int nth = 1; nth <= 2; nth++) {
		int argc = -1;
		test_alloc_fail_nth(nth);
		EXPECT_EQ(argv_split(GFP_KERNEL, "a b c", &argc), nullptr) << nth;
		EXPECT_EQ(argc, -1) << nth;
		test_alloc_reset();
		EXPECT_EQ(test_alloc_live(), live) << nth;
	}
}

} // namespace
