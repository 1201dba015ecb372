// Option pattern matching and the argument conversions. Uses only the test subset
// that also runs on the target.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/parser.h>
#include <vorna/slab.h>
#include <vorna/string.h>

namespace {

enum { Opt_uid, Opt_mode, Opt_name, Opt_ro, Opt_size, Opt_pct, Opt_four, Opt_neg, Opt_hex, Opt_pair, Opt_err };

const match_table_entry tokens[] = {
	{ Opt_uid, "uid=%u" },
	{ Opt_mode, "mode=%o" },
	{ Opt_name, "name=%3s" },
	{ Opt_ro, "ro" },
	{ Opt_size, "size=%s" },
	{ Opt_pct, "%%p=%d" },
	{ Opt_four, "%d,%d,%d,%d" },
	{ Opt_neg, "off=%d" },
	{ Opt_hex, "mask=%x" },
	{ Opt_pair, "%u:%u" },
	{ Opt_err, nullptr },
};

TEST(Parser, MatchToken)
{
	static const struct {
		const char *word;
		int token;
		int nargs;
		const char *args[3];
	} cases[] = {
		{ "uid=1000", Opt_uid, 1, { "1000" } },
		{ "uid=", Opt_err, 0, {} },		// no digits
		{ "uid=12x", Opt_err, 0, {} },		// the rest of the pattern is empty
		{ "uid=0x1f", Opt_uid, 1, { "0x1f" } },	// base by prefix
		{ "mode=0755", Opt_mode, 1, { "0755" } },
		{ "mode=8", Opt_err, 0, {} },
		{ "name=ab", Opt_name, 1, { "ab" } },
		{ "name=abcdef", Opt_err, 0, {} },	// "def" is left over
		{ "name=", Opt_err, 0, {} },		// strings are never empty
		{ "ro", Opt_ro, 0, {} },
		{ "rw", Opt_err, 0, {} },
		{ "ro2", Opt_err, 0, {} },
		{ "size=10%", Opt_size, 1, { "10%" } },
		{ "%p=-3", Opt_pct, 1, { "-3" } },
		{ "p=-3", Opt_err, 0, {} },
		{ "1,2,3,4", Opt_err, 0, {} },		// four conversions never match
		{ "off=-12", Opt_neg, 1, { "-12" } },
		{ "mask=fF", Opt_hex, 1, { "fF" } },
		{ "mask=g", Opt_err, 0, {} },
		{ "3:4", Opt_pair, 2, { "3", "4" } },
		{ "3:", Opt_err, 0, {} },
		{ "", Opt_err, 0, {} },
	};

	for (const auto &c : cases) {
		char word[32];
		match_substring args[MAX_OPT_ARGS];
		memcpy(word, c.word, strlen(c.word) + 1);
		EXPECT_EQ(match_token(word, tokens, args), c.token) << c.word;
		for (int i = 0; i < c.nargs; i++) {
			char buf[16];
			size_t len = strlen(c.args[i]);
			EXPECT_EQ(match_strlcpy(buf, &args[i], sizeof(buf)), len) << c.word;
			EXPECT_STREQ(buf, c.args[i]) << c.word;
			// Spans point into the word itself.
			EXPECT_GE(args[i].from, word) << c.word;
			EXPECT_LE(args[i].to, word + strlen(word)) << c.word;
		}
	}
}

// A pattern longer than the option word must not read beyond the word.
TEST(Parser, MatchTokenShortWords)
{
	static const match_table_entry table[] = {
		{ 1, "verylongoption=%u" },
		{ 2, "%2s=%s" },
		{ 0, nullptr },
	};
	match_substring args[MAX_OPT_ARGS];
	char w1[] = "very";
	EXPECT_EQ(match_token(w1, table, args), 0);
	char w2[] = "ab=cd";
	EXPECT_EQ(match_token(w2, table, args), 2);
	EXPECT_EQ(args[0].to - args[0].from, 2);
	EXPECT_EQ(args[1].to - args[1].from, 2);
}

match_substring span(char *s)
{
	return match_substring{ s, s + strlen(s) };
}

TEST(Parser, NumberConversions)
{
	char octal[] = "0755", hex[] = "7fffffff", dec[] = "-42", pref[] = "0x10", empty[] = "";
	char junk[] = "zz", minus[] = "-";
	char long30[] = "000000000000000000000000000001";
	char len23[] = "00000000000000000000001";
	char len24[] = "000000000000000000000001";
	static_assert(sizeof(long30) == 31 && sizeof(len23) == 24 && sizeof(len24) == 25);
	int v = 7;

	match_substring s = span(octal);
	EXPECT_EQ(match_octal(&s, &v), 0);
	EXPECT_EQ(v, 493);
	EXPECT_EQ(match_int(&s, &v), 0);	// base 0: the leading 0 means octal too
	EXPECT_EQ(v, 493);
	s = span(hex);
	EXPECT_EQ(match_hex(&s, &v), 0);
	EXPECT_EQ(v, 0x7fffffff);
	s = span(dec);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, -42);
	s = span(pref);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 16);
	// A span is only its own characters, even when the word goes on.
	s = match_substring{ pref, pref + 3 };
	EXPECT_EQ(match_hex(&s, &v), 0);
	EXPECT_EQ(v, 1);

	v = 7;
	s = span(empty);
	EXPECT_EQ(match_int(&s, &v), -EINVAL);
	s = span(junk);
	EXPECT_EQ(match_int(&s, &v), -EINVAL);
	s = span(long30);
	EXPECT_EQ(match_int(&s, &v), -ERANGE);
	EXPECT_EQ(match_octal(&s, &v), -ERANGE);
	EXPECT_EQ(match_hex(&s, &v), -ERANGE);
	s = span(len24);
	EXPECT_EQ(match_int(&s, &v), -ERANGE);
	EXPECT_EQ(v, 7);
	s = span(len23);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 1);
	// The '-' alone is consumed, so it counts as a number.
	s = span(minus);
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 0);
}

TEST(Parser, StrictConversions)
{
	char ok[] = "4294967295", big[] = "4294967296", hexu[] = "0x10", neg[] = "-1";
	char u64max[] = "0xffffffffffffffff", len24[] = "000000000000000000000001";
	unsigned int u = 5;
	u64 w = 5;

	match_substring s = span(ok);
	EXPECT_EQ(match_uint(&s, &u), 0);
	EXPECT_EQ(u, 4294967295u);
	s = span(big);
	EXPECT_EQ(match_uint(&s, &u), -ERANGE);
	s = span(hexu);
	EXPECT_EQ(match_uint(&s, &u), -EINVAL);		// decimal only
	EXPECT_EQ(match_u64(&s, &w), 0);		// base by prefix
	EXPECT_EQ(w, 16u);
	s = span(neg);
	EXPECT_EQ(match_uint(&s, &u), -EINVAL);
	EXPECT_EQ(u, 4294967295u);
	s = span(u64max);
	EXPECT_EQ(match_u64(&s, &w), 0);
	EXPECT_EQ(w, ~0ull);
	s = span(len24);
	EXPECT_EQ(match_u64(&s, &w), -ERANGE);
	EXPECT_EQ(match_uint(&s, &u), -ERANGE);
}

TEST(Parser, Strings)
{
	char word[] = "label=abcdef";
	match_substring s = { word + 6, word + 12 };
	char buf[4] = "xyz";

	EXPECT_EQ(match_strlcpy(buf, &s, sizeof(buf)), 6u);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(match_strlcpy(buf, &s, 0), 6u);	// nothing written
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(match_strlcpy(buf, &s, 1), 6u);
	EXPECT_STREQ(buf, "");

	long live = test_alloc_live();
	s.to = word + 9;
	char *dup = match_strdup(&s);
	ASSERT_NE(dup, nullptr);
	EXPECT_STREQ(dup, "abc");
	kfree(dup);
	test_alloc_fail_nth(1);
	EXPECT_EQ(match_strdup(&s), nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(Parser, MatchWildcard)
{
	static const struct {
		const char *pattern;
		const char *text;
		bool match;
	} cases[] = {
		{ "a*c", "abbc", true },
		{ "a?c", "abc", true },
		{ "a*", "a", true },
		{ "a", "ab", false },
		{ "*b", "aab", true },
		{ "ab", "a", false },
		{ "*", "", true },
		{ "", "", true },
		{ "", "a", false },
		{ "?", "", false },
		{ "a*b*c", "axxbyyc", true },
		{ "a*b*c", "axxbyy", false },
		{ "*ab", "aab", true },		// restart one character later
		{ "*aab", "aaab", true },
		{ "a*c", "abcd", false },
		{ "a*c*", "abcd", true },
		{ "**", "x", true },
	};

	for (const auto &c : cases)
		EXPECT_EQ(match_wildcard(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

} // namespace
