// Binary search and wildcard matching against tables of cases.
#include <gtest/gtest.h>
#include <vorna/bsearch.h>
#include <vorna/glob.h>

namespace {

int calls;

int cmp_int(const void *key, const void *elt)
{
	calls++;
	int a = *static_cast<const int *>(key), b = *static_cast<const int *>(elt);
	return a < b ? -1 : a > b;
}

struct glob_case {
	const char *pat, *str;
	bool match;
};

const glob_case globs[] = {
	{"*.c", "a/b.c", true},
	{"a?c", "ac", false},
	{"a?c", "abc", true},
	{"[!a-c]x", "dx", true},
	{"[!a-c]x", "bx", false},
	{"[]]", "]", true},
	{"[]a]", "a", true},
	{"[!]]", "]", false},
	{"[!]]", "x", true},
	{"a[b", "a[b", true},		// unterminated class: '[' is literal
	{"a[b-", "a[b-", true},
	{"[a-", "[a-", true},
	{"\\*", "*", true},
	{"\\*", "a", false},
	{"a\\", "a", true},		// a final lone '\' matches the end
	{"a\\", "a\\", false},
	{"*a", "", false},
	{"", "", true},
	{"", "a", false},
	{"*", "", true},
	{"**", "abc", true},
	{"[a-]", "-", true},		// '-' before ']' is a member
	{"[a-]", "b", false},
	{"[z-a]", "m", false},		// a reversed range matches nothing
	{"[z-a]", "z", false},
	{"[a-cx-z]", "y", true},
	{"[a-cx-z]", "d", false},
	{"[a]", "", false},		// a class never matches the end
	{"[!a]", "", false},
	{"?", "", false},
	{"a*b*c", "aXbYbZc", true},
	{"a*b*c", "aXbYbZ", false},
	{"*ab", "aab", true},
	{"*aab", "aaab", true},
	{"*a?b*", "xxaxxb", false},
	{"*a?b*", "xxaxbyy", true},
	{"\xe9*", "\xe9t\xe9", true},	// bytes compare unsigned
	{"[\x80-\xff]", "\xe9", true},
	{"[\x01-\x7f]", "\xe9", false},
	{"A", "a", false},
};

struct len_case {
	const char *pat, *str;
	size_t len;
	bool match;
};

const len_case lens[] = {
	{"ab*", "abcd", 2, true},
	{"abc", "abcd", 2, false},
	{"ab", "abcd", 2, true},
	{"ab**", "abcd", 2, true},
	{"ab\\", "abcd", 2, true},
	{"ab?", "abcd", 2, false},
	{"ab[c]", "abcd", 2, false},
	{"*d", "abcd", 3, false},
	{"*d", "abcd", 4, true},
	{"a*", "a\0bc", 4, true},	// a NUL before the limit ends the string
	{"a?", "a\0bc", 4, false},
	{"", "abc", 0, true},
};

}

TEST(Bsearch, Table)
{
	const int v[] = {1, 3, 5, 7};

	for (int i = 0; i < 4; i++)
		EXPECT_EQ(bsearch(&v[i], v, 4, sizeof(int), cmp_int), &v[i]) << v[i];
	const int absent[] = {0, 2, 4, 6, 8};
	for (int k : absent)
		EXPECT_TRUE(bsearch(&k, v, 4, sizeof(int), cmp_int) == nullptr) << k;
	calls = 0;
	int seven = 7;
	EXPECT_TRUE(bsearch(&seven, v, 0, sizeof(int), cmp_int) == nullptr);
	EXPECT_EQ(calls, 0);

	// Every size up to 40 and every key, present and absent.
	int big[40];
	for (int i = 0; i < 40; i++)
		big[i] = 2 * i;
	for (size_t n = 1; n <= 40; n++) {
		for (int k = -1; k <= 80; k++) {
			calls = 0;
			auto *found = static_cast<int *>(bsearch(&k, big, n, sizeof(int), cmp_int));
			bool present = k >= 0 && k % 2 == 0 && k / 2 < static_cast<int>(n);
			EXPECT_EQ(found, present ? &big[k / 2] : nullptr) << n << " " << k;
			EXPECT_LE(calls, 7) << n << " " << k;	// logarithmic
		}
	}
}

TEST(Glob, Table)
{
	for (const auto &c : globs)
		EXPECT_EQ(glob_match(c.pat, c.str), c.match) << c.pat << " ~ " << c.str;
}

TEST(Glob, LengthLimit)
{
	for (const auto &c : lens)
		EXPECT_EQ(glob_match_len(c.pat, c.str, c.len), c.match) << c.pat << " ~ " << c.str << " " << c.len;
}
