// The character-class table: ASCII as the C library's C locale sees it, and the
// Latin-1 upper half.
#include <gtest/gtest.h>

#include <vorna/ctype.h>

#include "ctype_ref.h"

namespace {

unsigned int classes(int c)
{
	return (isupper(c) ? REF_UPPER : 0) | (islower(c) ? REF_LOWER : 0) |
	       (isdigit(c) ? REF_DIGIT : 0) | (iscntrl(c) ? REF_CNTRL : 0) |
	       (ispunct(c) ? REF_PUNCT : 0) | (isspace(c) ? REF_SPACE : 0) |
	       (isxdigit(c) ? REF_XDIGIT : 0) | (isprint(c) ? REF_PRINT : 0) |
	       (isalnum(c) ? REF_ALNUM : 0) | (isalpha(c) ? REF_ALPHA : 0) |
	       (isgraph(c) ? REF_GRAPH : 0);
}

TEST(Ctype, AsciiMatchesTheCLocale)
{
	for (int c = 0; c < 128; c++) {
		EXPECT_EQ(classes(c), ref_classes(c)) << c;
		EXPECT_TRUE(isascii(c)) << c;
	}
}

TEST(Ctype, Latin1)
{
	for (int c = 0x80; c < 0x100; c++) {
		bool upper = (c >= 0xc0 && c <= 0xde && c != 0xd7);
		bool lower = (c >= 0xdf && c != 0xf7);
		unsigned int want;

		if (c < 0xa0)
			want = REF_CNTRL;
		else if (c == 0xa0)
			want = REF_SPACE | REF_PRINT;	// the no-break space prints
		else if (upper)
			want = REF_UPPER | REF_ALPHA | REF_ALNUM | REF_PRINT | REF_GRAPH;
		else if (lower)
			want = REF_LOWER | REF_ALPHA | REF_ALNUM | REF_PRINT | REF_GRAPH;
		else
			want = REF_PUNCT | REF_PRINT | REF_GRAPH;
		EXPECT_EQ(classes(c), want) << c;
		EXPECT_FALSE(isascii(c)) << c;
	}
	// A plain char holding a Latin-1 byte may be negative; it classifies by its byte.
	EXPECT_TRUE(isalpha(static_cast<char>(0xe9)));
	EXPECT_TRUE(isspace(static_cast<char>(0xa0)));
}

}
