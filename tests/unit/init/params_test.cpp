// The parameter parser and the typed operations.
#include <gtest/gtest.h>

#include <string>

#include "cmdline_env.h"
#include "test_support.h"

#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/moduleparam.h>

namespace {

unsigned char b;
short s;
int i;
unsigned int hex;
bool flag, inv, once;
int bint;
char *text;
char fixed[8];
param_string_spec fixed_spec = { sizeof(fixed), fixed };
int arr[2];
u32 arr_count;
param_array_spec arr_spec = { 2, sizeof(int), &arr_count, &param_ops_int, arr };
int three[3];
param_array_spec three_spec = { 3, sizeof(int), nullptr, &param_ops_int, three };
int level6, unsafe;

int counting_set(const char *val, const kernel_param *kp)
{
	if (env_param_lock_held)
		env_sets_under_lock++;
	return param_set_int(val, kp);
}
const param_operations counting_ops = { 0, counting_set, param_get_int, nullptr };

const kernel_param table[] = {
	{ "b", nullptr, &param_ops_byte, 0644, -1, 0, &b },
	{ "s", nullptr, &param_ops_short, 0644, -1, 0, &s },
	{ "my_int", nullptr, &counting_ops, 0644, -1, 0, &i },
	{ "hex", nullptr, &param_ops_hexint, 0644, -1, 0, &hex },
	{ "flag", nullptr, &param_ops_bool, 0644, -1, 0, &flag },
	{ "inv", nullptr, &param_ops_invbool, 0644, -1, 0, &inv },
	{ "once", nullptr, &param_ops_bool_enable_only, 0644, -1, 0, &once },
	{ "bint", nullptr, &param_ops_bint, 0644, -1, 0, &bint },
	{ "text", nullptr, &param_ops_charp, 0644, -1, 0, &text },
	{ "fixed", nullptr, &param_ops_string, 0644, -1, 0, &fixed_spec },
	{ "arr", nullptr, &param_array_ops, 0644, -1, 0, &arr_spec },
	{ "three", nullptr, &param_array_ops, 0644, -1, 0, &three_spec },
	{ "lvl", nullptr, &param_ops_int, 0644, 6, 0, &level6 },
	{ "unsafe", nullptr, &param_ops_int, 0644, -1, PARAM_UNSAFE, &unsafe },
};

class Params : public ::testing::Test {
protected:
	std::string buf;

	void SetUp() override
	{
		env_reset();
		test_log_clear();
		b = 0; s = 0; i = 0; hex = 0; flag = inv = once = false; bint = 0;
		text = nullptr; fixed[0] = 0; arr_count = 0; level6 = 0; unsafe = 0;
	}
	void TearDown() override { param_free_charp(&text); }

	// The parse result as an error number (0 for none); after_dashes gets the rest.
	long parse(const std::string &words, const char **after_dashes = nullptr, s16 min = -1, s16 max = -1)
	{
		buf = words;
		char *r = parse_args("test", buf.data(), table, ARRAY_SIZE(table), min, max, nullptr, nullptr);
		if (after_dashes)
			*after_dashes = IS_ERR(r) ? nullptr : r;
		return IS_ERR(r) ? PTR_ERR(r) : 0;
	}
	std::string log() const { return test_log_text(); }
	std::string get(const char *name)
	{
		char page[4096];
		for (auto &kp : table)
			if (!strcmp(kp.name, name))
				return kp.ops->get(page, &kp) < 0 ? "error" : page;
		return "missing";
	}
};

TEST_F(Params, Numbers)
{
	struct {
		const char *word;
		long err;
		const char *name;
		const char *got;
	} cases[] = {
		{ "s=0x10", 0, "s", "16\n" },
		{ "s=010", 0, "s", "8\n" },
		{ "s=-32768", 0, "s", "-32768\n" },
		{ "s=40000", -ERANGE, "s", "0\n" },
		{ "b=255", 0, "b", "255\n" },
		{ "b=256", -ERANGE, "b", "0\n" },
		{ "my-int=12\n", 0, "my_int", "12\n" },
		{ "my_int=1x", -EINVAL, "my_int", "0\n" },
		{ "hex=10", 0, "hex", "0x00000a\n" },
	};
	for (auto &c : cases) {
		SetUp();
		EXPECT_EQ(parse(c.word), c.err) << c.word;
		EXPECT_EQ(get(c.name), c.got) << c.word;
	}
	SetUp();
	parse("s=40000");
	EXPECT_NE(log().find("test: `40000' invalid for parameter `s'"), std::string::npos);
}

TEST_F(Params, NamesMatchWholeWithDashesAsUnderscores)
{
	EXPECT_EQ(parse("my-int=3"), 0);
	EXPECT_EQ(i, 3);
	EXPECT_EQ(parse("my_intx=4"), -ENOENT);
	EXPECT_EQ(i, 3);
	EXPECT_NE(log().find("test: Unknown parameter `my_intx'"), std::string::npos);
	EXPECT_EQ(env_sets_under_lock, 1);
}

TEST_F(Params, BareNames)
{
	EXPECT_EQ(parse("flag bint"), 0);
	EXPECT_TRUE(flag);
	EXPECT_EQ(bint, 1);
	EXPECT_EQ(parse("my_int"), -EINVAL);
	EXPECT_NE(log().find("test: `' invalid for parameter `my_int'"), std::string::npos);
	EXPECT_EQ(parse("inv"), -EINVAL);
	EXPECT_EQ(parse("flag=off inv=y"), 0);
	EXPECT_FALSE(flag);
	EXPECT_FALSE(inv);
	EXPECT_EQ(get("inv"), "Y\n");
	EXPECT_EQ(parse("flag=maybe"), -EINVAL);
}

TEST_F(Params, DashesStopTheParse)
{
	const char *rest;
	EXPECT_EQ(parse("my_int=1 -- my_int=2 b=3", &rest), 0);
	EXPECT_EQ(i, 1);
	EXPECT_STREQ(rest, "my_int=2 b=3");
	// An earlier error wins over the rest of the text.
	EXPECT_EQ(parse("nope -- b=3", &rest), -ENOENT);
	EXPECT_EQ(parse("b=1", &rest), 0);
	EXPECT_EQ(rest, nullptr);
}

TEST_F(Params, ErrorsDoNotStopLaterWords)
{
	EXPECT_EQ(parse("b=999 my_int=7"), -ERANGE);
	EXPECT_EQ(i, 7);
}

TEST_F(Params, LevelWindow)
{
	EXPECT_EQ(parse("lvl=1"), 0);
	EXPECT_EQ(level6, 0);
	EXPECT_EQ(parse("lvl=2", nullptr, 6, 6), 0);
	EXPECT_EQ(level6, 2);
}

TEST_F(Params, UnsafeTaints)
{
	EXPECT_EQ(parse("unsafe=1"), 0);
	EXPECT_EQ(env_taints, 1);
	EXPECT_NE(log().find("Setting dangerous option unsafe - tainting kernel"), std::string::npos);
}

TEST_F(Params, EnableOnly)
{
	EXPECT_EQ(parse("once=0"), 0);
	EXPECT_FALSE(once);
	EXPECT_EQ(parse("once"), 0);
	EXPECT_TRUE(once);
	EXPECT_EQ(parse("once=0"), -EROFS);
	EXPECT_TRUE(once);
}

TEST_F(Params, Strings)
{
	std::string max(1024, 'c');
	EXPECT_EQ(parse("text=" + max), 0);
	EXPECT_EQ(std::string(text), max);
	// Before the allocator is up the value points into the parsed text.
	EXPECT_EQ(text, buf.data() + 5);

	env_slab_up = true;
	long live = test_alloc_live();
	EXPECT_EQ(parse("text=abc"), 0);
	EXPECT_STREQ(text, "abc");
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(parse("text=def"), 0);
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(get("text"), "def\n");

	test_log_clear();
	EXPECT_EQ(parse("text=" + max + "c"), -ENOSPC);
	EXPECT_STREQ(text, "def");
	EXPECT_NE(log().find("text: string parameter too long"), std::string::npos);

	EXPECT_EQ(parse("fixed=1234567"), 0);
	EXPECT_EQ(get("fixed"), "1234567\n");
	EXPECT_EQ(parse("fixed=12345678"), -ENOSPC);
	EXPECT_NE(log().find("fixed: string doesn't fit in 7 chars."), std::string::npos);
	EXPECT_NE(log().find("test: `12345678' too large for parameter `fixed'"), std::string::npos);
	EXPECT_STREQ(fixed, "1234567");
}

TEST_F(Params, Arrays)
{
	EXPECT_EQ(parse("arr=1,2,3"), -EINVAL);
	EXPECT_EQ(arr_count, 2u);
	EXPECT_EQ(arr[0], 1);
	EXPECT_EQ(arr[1], 2);
	EXPECT_NE(log().find("arr: can only take 2 arguments"), std::string::npos);

	EXPECT_EQ(parse("arr=5,x"), -EINVAL);
	EXPECT_EQ(arr_count, 1u);
	EXPECT_EQ(parse("arr="), -EINVAL);
	EXPECT_EQ(arr_count, 0u);

	EXPECT_EQ(parse("three=1,2,3"), 0);
	EXPECT_EQ(get("three"), "1,2,3\n");
}

TEST_F(Params, UintMinMax)
{
	unsigned int v = 9;
	kernel_param kp = { "v", nullptr, &param_ops_uint, 0, -1, 0, &v };
	EXPECT_EQ(param_set_uint_minmax(nullptr, &kp, 1, 5), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("6", &kp, 1, 5), -EINVAL);
	EXPECT_EQ(v, 9u);
	EXPECT_EQ(param_set_uint_minmax("0x5", &kp, 1, 5), 0);
	EXPECT_EQ(v, 5u);
}

} // namespace
