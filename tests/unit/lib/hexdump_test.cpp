// Hex conversion and hex dumps. Uses only the test subset that also runs on the
// target, where groups print in memory order (big-endian); natively they print
// in the host's order.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/hex.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

constexpr bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

TEST(Hex, HexToBin)
{
	// Every byte value: the digits of both cases, and -1 for everything else,
	// including the neighbours of each range.
	for (int c = 0; c < 256; c++) {
		int expect = -1;
		if (c >= '0' && c <= '9')
			expect = c - '0';
		else if (c >= 'a' && c <= 'f')
			expect = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			expect = c - 'A' + 10;
		EXPECT_EQ(hex_to_bin(static_cast<unsigned char>(c)), expect) << c;
	}
	EXPECT_EQ(hex_to_bin('C'), 12);
	EXPECT_EQ(hex_to_bin('/'), -1);
	EXPECT_EQ(hex_to_bin(':'), -1);
	EXPECT_EQ(hex_to_bin('G'), -1);
	EXPECT_EQ(hex_to_bin('g'), -1);
	EXPECT_EQ(hex_to_bin('@'), -1);
	EXPECT_EQ(hex_to_bin('`'), -1);
}

TEST(Hex, Hex2binBin2hex)
{
	u8 dst[4] = { 0xee, 0xee, 0xee, 0xee };

	EXPECT_EQ(hex2bin(dst, "0aFz", 2), -EINVAL);
	EXPECT_EQ(dst[0], 0x0a);
	EXPECT_EQ(dst[1], 0xee);
	EXPECT_EQ(hex2bin(dst, "DeadBEEF", 4), 0);
	EXPECT_EQ(dst[0], 0xde);
	EXPECT_EQ(dst[3], 0xef);
	EXPECT_EQ(hex2bin(dst, "g0", 1), -EINVAL);
	EXPECT_EQ(dst[0], 0xde);
	// A NUL stops at once, before anything beyond it is read.
	char odd[2] = { '1', '\0' };
	EXPECT_EQ(hex2bin(dst, odd, 1), -EINVAL);

	char text[6] = "#####";
	const u8 bytes[] = { 0xde, 0xad };
	EXPECT_EQ(bin2hex(text, bytes, 2), text + 4);
	EXPECT_STREQ(text, "dead#");
	const u8 all[] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
	char hex[17] = {};
	bin2hex(hex, all, sizeof(all));
	EXPECT_STREQ(hex, "0123456789abcdef");
	EXPECT_EQ(hex2bin(dst, hex, 4), 0);
	EXPECT_EQ(memcmp(dst, all, 4), 0);
}

// The text column: width of the hex part for the row size and group size, plus one.
TEST(HexDump, Rows)
{
	const u8 abc[] = { 0x41, 0x42, 0x43, 0x00, 0x44, 0x45 };
	char line[160];

	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 1, line, sizeof(line), true), 53);
	EXPECT_STREQ(line, "41 42 43 00                                      ABC.");

	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 4, line, sizeof(line), true), 41);
	EXPECT_STREQ(line, big_endian ? "41424300                             ABC."
				      : "00434241                             ABC.");

	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 2, line, sizeof(line), false), 9);
	EXPECT_STREQ(line, big_endian ? "4142 4300" : "4241 0043");

	// 6 bytes do not divide into 4-byte groups: single bytes.
	EXPECT_EQ(hex_dump_to_buffer(abc, 6, 16, 4, line, sizeof(line), false), 17);
	EXPECT_STREQ(line, "41 42 43 00 44 45");
	// Group sizes other than 1, 2, 4 and 8 mean 1; row sizes other than 16 and 32 mean 16.
	EXPECT_EQ(hex_dump_to_buffer(abc, 6, 16, 3, line, sizeof(line), false), 17);
	EXPECT_EQ(hex_dump_to_buffer(abc, 6, 20, 6, line, sizeof(line), true), 55);
	EXPECT_STREQ(line, "41 42 43 00 44 45                                ABC.DE");

	EXPECT_EQ(hex_dump_to_buffer(abc, 0, 16, 1, line, sizeof(line), true), 0);
	EXPECT_STREQ(line, "");
}

TEST(HexDump, WideGroupsAndRows)
{
	u8 bytes[40];
	char line[160];
	for (unsigned int i = 0; i < sizeof(bytes); i++)
		bytes[i] = static_cast<u8>(0x30 + i);

	// Unaligned 8-byte groups.
	EXPECT_EQ(hex_dump_to_buffer(bytes + 1, 16, 16, 8, line, sizeof(line), false), 33);
	EXPECT_STREQ(line, big_endian ? "3132333435363738 393a3b3c3d3e3f40"
				      : "3837363534333231 403f3e3d3c3b3a39");

	// A row never holds more than rowsize bytes; a 32-byte row puts the text at column 97.
	EXPECT_EQ(hex_dump_to_buffer(bytes, 40, 32, 1, line, sizeof(line), true), 97 + 32);
	EXPECT_EQ(strlen(line), 129u);
	EXPECT_EQ(memcmp(line, "30 31 32", 8), 0);
	EXPECT_EQ(memcmp(line + 93, "4f", 2), 0);
	EXPECT_EQ(line[95], ' ');
	EXPECT_EQ(line[96], ' ');
	EXPECT_STREQ(line + 97, "0123456789:;<=>?@ABCDEFGHIJKLMNO");
	EXPECT_EQ(hex_dump_to_buffer(bytes, 40, 16, 1, line, sizeof(line), false), 47);
}

TEST(HexDump, NonPrintable)
{
	const u8 bytes[] = { 0x20, 0x7e, 0x7f, 0x80, 0xa0, 0xe9, 0x09, 0x00 };
	char line[80];

	hex_dump_to_buffer(bytes, sizeof(bytes), 16, 1, line, sizeof(line), true);
	EXPECT_STREQ(line + 49, " ~......");
}

TEST(HexDump, ShortLineBuffer)
{
	const u8 abc[] = { 0x41, 0x42, 0x43, 0x00 };
	char line[16];

	memset(line, '#', sizeof(line));
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 1, line, 10, true), 53);
	EXPECT_STREQ(line, "41 42 43 ");
	EXPECT_EQ(line[10], '#');
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 1, line, 11, false), 11);
	EXPECT_STREQ(line, "41 42 43 0");
	// Exactly enough room for the row.
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 1, line, 12, false), 11);
	EXPECT_STREQ(line, "41 42 43 00");

	memset(line, '#', sizeof(line));
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 4, line, 5, false), 8);
	EXPECT_STREQ(line, big_endian ? "4142" : "0043");
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 4, line, 5, true), 41);
	// The text column does not fit either.
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 4, line, 16, true), 41);
	EXPECT_STREQ(line, big_endian ? "41424300       " : "00434241       ");

	line[0] = '#';
	EXPECT_EQ(hex_dump_to_buffer(abc, 4, 16, 1, line, 0, true), 53);
	EXPECT_EQ(line[0], '#');
}

TEST(HexDump, PrintHexDump)
{
	u8 bytes[40];
	for (unsigned int i = 0; i < sizeof(bytes); i++)
		bytes[i] = static_cast<u8>('a' + i % 26);

	test_log_clear();
	print_hex_dump("", "dev: ", DUMP_PREFIX_OFFSET, 32, 1, bytes, sizeof(bytes), true);
	EXPECT_STREQ(test_log_text(),
		     "dev: 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 "
		     "77 78 79 7a 61 62 63 64 65 66  abcdefghijklmnopqrstuvwxyzabcdef\n"
		     "dev: 00000020: 67 68 69 6a 6b 6c 6d 6e                                          "
		     "                                ghijklmn\n");

	test_log_clear();
	print_hex_dump("", "", DUMP_PREFIX_NONE, 7, 1, bytes, 17, false);
	EXPECT_STREQ(test_log_text(), "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70\n71\n");

	test_log_clear();
	print_hex_dump("", "", DUMP_PREFIX_ADDRESS, 16, 1, bytes, 20, false);
	char expect[200];
	snprintf(expect, sizeof(expect), "%p: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70\n%p: 71 72 73 74\n",
		 static_cast<void *>(bytes), static_cast<void *>(bytes + 16));
	EXPECT_STREQ(test_log_text(), expect);

	test_log_clear();
	print_hex_dump("", "", DUMP_PREFIX_OFFSET, 16, 1, bytes, 0, false);
	EXPECT_STREQ(test_log_text(), "");
}

} // namespace
