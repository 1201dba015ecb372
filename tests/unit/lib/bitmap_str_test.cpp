// Bitmap text forms: parsing the mask and list forms, and reading the printed
// forms at an offset. Uses only the test subset that also runs on the target.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/bitmap.h>
#include <vorna/errno.h>
#include <vorna/string.h>

namespace {

constexpr unsigned int NBITS = 128;

// Bits as a 128-bit value in four 32-bit chunks, chunk 0 = bits 0-31, whatever the word size.
struct chunks {
	u32 c[4];
};

chunks get(const unsigned long *map, unsigned int nbits = NBITS)
{
	chunks r = {};
	for (unsigned int bit = 0; bit < nbits; bit++)
		if (test_bit(bit, map))
			r.c[bit / 32] |= 1u << (bit % 32);
	return r;
}

void set_all(unsigned long *map)
{
	memset(map, 0xff, BITS_TO_LONGS(NBITS) * sizeof(unsigned long));
}

TEST(BitmapStr, ParseMask)
{
	static const struct {
		const char *text;
		unsigned int nbits;
		int result;
		u32 c0, c1;
	} cases[] = {
		{ "3", 2, 0, 3, 0 },
		{ "4", 2, -EOVERFLOW, 0, 0 },		// bit 2 is beyond nbits
		{ "1,00000000", 64, 0, 0, 1 },
		{ "123456789", 64, -EOVERFLOW, 0, 0 },	// nine digits in a group
		{ "12g4", 64, -EINVAL, 0, 0 },
		{ "  ff \n", 8, 0, 0xff, 0 },
		{ "", 64, 0, 0, 0 },
		{ "1,,5", 64, 0, 5, 1 },		// empty groups are allowed
		{ ",44", 64, 0, 0x44, 0 },
		{ ",", 64, 0, 0, 0 },
		{ "0,0", 32, -EOVERFLOW, 0, 0 },	// more groups than chunks, even zeros
		{ "ff,ffffffff", 40, 0, 0xffffffff, 0xff },
		{ "1ff,ffffffff", 40, -EOVERFLOW, 0, 0 },
		{ "DeadBeef", 32, 0, 0xdeadbeef, 0 },
		{ "1 2", 64, 0, 2, 1 },			// white space separates groups too
		{ "f\nf", 64, 0, 0xf, 0 },		// the text ends at a newline
		{ "00000000f", 64, -EOVERFLOW, 0, 0 },
		{ "x1", 64, -EINVAL, 0, 0 },
		{ "g12345678", 64, -EINVAL, 0, 0 },	// the character before a full group is checked
		{ "1-2", 64, -EINVAL, 0, 0 },
	};

	for (const auto &c : cases) {
		unsigned long map[BITS_TO_LONGS(NBITS)];
		set_all(map);
		EXPECT_EQ(bitmap_parse(c.text, 0xffffffffu, map, static_cast<int>(c.nbits)), c.result) << c.text;
		if (c.result)
			continue;
		chunks got = get(map, c.nbits);
		EXPECT_EQ(got.c[0], c.c0) << c.text;
		EXPECT_EQ(got.c[1], c.c1) << c.text;
	}
}

// Chunks beyond those read are cleared up to nbits; bits past nbits are left alone.
TEST(BitmapStr, ParseMaskClearsTheRest)
{
	unsigned long map[BITS_TO_LONGS(NBITS)];

	set_all(map);
	EXPECT_EQ(bitmap_parse("1", 0xffffffffu, map, 96), 0);
	chunks got = get(map);
	EXPECT_EQ(got.c[0], 1u);
	EXPECT_EQ(got.c[1], 0u);
	EXPECT_EQ(got.c[2], 0u);
	EXPECT_EQ(got.c[3], 0xffffffffu);

	// An empty text clears the whole bitmap.
	set_all(map);
	EXPECT_EQ(bitmap_parse("", 0xffffffffu, map, 70), 0);
	EXPECT_EQ(find_first_bit(map, 70), 70u);
}

TEST(BitmapStr, ParseMaskLength)
{
	unsigned long map[BITS_TO_LONGS(NBITS)];

	// Only the first length bytes count, with no NUL needed.
	const char text[4] = { 'f', '0', '0', '1' };
	EXPECT_EQ(bitmap_parse(text, 2, map, 32), 0);
	EXPECT_EQ(get(map).c[0], 0xf0u);
	EXPECT_EQ(bitmap_parse(text, 4, map, 32), 0);
	EXPECT_EQ(get(map).c[0], 0xf001u);
	EXPECT_EQ(bitmap_parse(text, 0, map, 32), 0);
	EXPECT_EQ(get(map).c[0], 0u);
}

TEST(BitmapStr, ParseList)
{
	static const struct {
		const char *text;
		unsigned int nbits;
		int result;
		u32 c0, c1;
	} cases[] = {
		{ "0-3,8", 16, 0, 0x10f, 0 },
		{ "N", 16, 0, 0x8000, 0 },
		{ "ALL:1/2", 16, 0, 0x5555, 0 },
		{ "all", 40, 0, 0xffffffff, 0xff },
		{ "aLl:2/4", 8, 0, 0x33, 0 },
		{ "3-1", 16, -EINVAL, 0, 0 },
		{ "16", 16, -ERANGE, 0, 0 },
		{ "1-", 16, -EINVAL, 0, 0 },
		{ "0-4294967296", 16, -EOVERFLOW, 0, 0 },
		{ "99999999999999999999", 16, -EOVERFLOW, 0, 0 },
		{ "0-7:0/4", 16, 0, 0, 0 },		// no bits used is allowed
		{ "0-7:5/4", 16, -EINVAL, 0, 0 },
		{ "0-7:1/0", 16, -EINVAL, 0, 0 },
		{ "9-38:4/10", 64, 0, 0xe0781e00, 0x1 },	// 9-12, 19-22, 29-32
		{ "", 16, 0, 0, 0 },
		{ " ,\t1 , 2,,", 16, 0, 0x6, 0 },
		{ "1,2\n3", 16, 0, 0x6, 0 },		// the text ends at a newline
		{ "1;2", 16, -EINVAL, 0, 0 },
		{ "0x1", 16, -EINVAL, 0, 0 },
		{ "+1", 16, -EINVAL, 0, 0 },
		{ "2-N:1/3", 16, 0, 0x4924, 0 },
		{ "0-15:3", 16, -EINVAL, 0, 0 },	// a pattern needs the group length
		{ "0-15/3", 16, -EINVAL, 0, 0 },
		{ "allx", 16, -EINVAL, 0, 0 },
		{ "1-2x", 16, -EINVAL, 0, 0 },
		// A huge group length ends the walk instead of wrapping to bit 0.
		{ "1-15:1/4294967295", 16, 0, 0x2, 0 },
	};

	for (const auto &c : cases) {
		unsigned long map[BITS_TO_LONGS(NBITS)];
		set_all(map);
		EXPECT_EQ(bitmap_parselist(c.text, map, static_cast<int>(c.nbits)), c.result) << c.text;
		if (c.result)
			continue;
		chunks got = get(map, c.nbits);
		EXPECT_EQ(got.c[0], c.c0) << c.text;
		EXPECT_EQ(got.c[1], c.c1) << c.text;
	}
}

// The bitmap is cleared first; regions before a faulty one stay set.
TEST(BitmapStr, ParseListPartial)
{
	unsigned long map[BITS_TO_LONGS(NBITS)];

	set_all(map);
	EXPECT_EQ(bitmap_parselist("1,5-6,3-1,9", map, 16), -EINVAL);
	EXPECT_EQ(get(map, 16).c[0], 0x62u);
	set_all(map);
	EXPECT_EQ(bitmap_parselist(nullptr, map, 16), 0);
	EXPECT_EQ(get(map, 16).c[0], 0u);
}

TEST(BitmapStr, UserForms)
{
	unsigned long map[BITS_TO_LONGS(NBITS)];
	long live = test_alloc_live();

	// The user text needs no NUL: length bytes are copied and terminated.
	const char text[] = { '1', '-', '3', 'x' };
	EXPECT_EQ(bitmap_parselist_user(text, 3, map, 16), 0);
	EXPECT_EQ(get(map, 16).c[0], 0xeu);
	EXPECT_EQ(bitmap_parselist_user(text, 4, map, 16), -EINVAL);
	const char mask[] = { 'f', '0', ',' };
	EXPECT_EQ(bitmap_parse_user(mask, 2, map, 16), 0);
	EXPECT_EQ(get(map, 16).c[0], 0xf0u);

	// A fault or no memory: the copy's error, the bitmap untouched.
	set_all(map);
	test_user_fault_from(mask + 1);
	EXPECT_EQ(bitmap_parse_user(mask, 2, map, 16), -EFAULT);
	EXPECT_EQ(bitmap_parselist_user(mask, 2, map, 16), -EFAULT);
	test_user_fault_from(nullptr);
	test_alloc_fail_nth(1);
	EXPECT_EQ(bitmap_parselist_user(text, 3, map, 16), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(get(map).c[0], 0xffffffffu);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(BitmapStr, PrintAtOffset)
{
	unsigned long map[BITS_TO_LONGS(NBITS)] = {};
	char buf[32];

	bitmap_set(map, 0, 2);
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 2, 0, 100), 5);
	EXPECT_EQ(memcmp(buf, "0-1\n\0#", 6), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 2, 2, 2), 2);
	EXPECT_EQ(memcmp(buf, "1\n", 2), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 2, 4, 100), 1);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 2, 5, 100), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 2, -1, 100), -EINVAL);

	// 40 bits: the first group holds the 8 bits beyond the first 32.
	bitmap_set(map, 8, 32);
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, map, 40, 0, 100), 13);
	EXPECT_STREQ(buf, "ff,ffffff03\n");
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, map, 40, 3, 4), 4);
	EXPECT_EQ(memcmp(buf, "ffff", 4), 0);

	long live = test_alloc_live();
	test_alloc_fail_nth(1);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 40, 0, 100), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
}

// What fits of the page from buf on: the room ends at the page boundary.
TEST(BitmapStr, PrintToPagebuf)
{
	alignas(4096) static char page[2 * 4096];
	unsigned long map[BITS_TO_LONGS(NBITS)] = {};

	bitmap_set(map, 0, 4);
	bitmap_set(map, 8, 1);
	EXPECT_EQ(bitmap_print_to_pagebuf(true, page, map, 16), 6);
	EXPECT_STREQ(page, "0-3,8\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, page + 100, map, 16), 5);
	EXPECT_STREQ(page + 100, "010f\n");

	char *tail = page + 4096 - 4;
	memset(tail, '#', 8);
	EXPECT_EQ(bitmap_print_to_pagebuf(true, tail, map, 16), 3);
	EXPECT_STREQ(tail, "0-3");
	EXPECT_EQ(tail[4], '#');
}

// The printed forms parse back to the same bits.
TEST(BitmapStr, RoundTrip)
{
	unsigned long map[BITS_TO_LONGS(NBITS)] = {};
	unsigned long back[BITS_TO_LONGS(NBITS)];
	char buf[512];

	for (unsigned int bit = 0; bit < 100; bit += 3 + bit / 10)
		bitmap_set(map, bit, 1 + bit % 4);
	static const unsigned int sizes[] = { 1, 31, 32, 33, 100, 128 };
	for (unsigned int nbits : sizes) {
		EXPECT_GT(bitmap_print_list_to_buf(buf, map, static_cast<int>(nbits), 0, sizeof(buf)), 0);
		EXPECT_EQ(bitmap_parselist(buf, back, static_cast<int>(nbits)), 0) << buf;
		EXPECT_TRUE(bitmap_equal(map, back, nbits)) << buf;
		EXPECT_GT(bitmap_print_bitmask_to_buf(buf, map, static_cast<int>(nbits), 0, sizeof(buf)), 0);
		EXPECT_EQ(bitmap_parse(buf, 0xffffffffu, back, static_cast<int>(nbits)), 0) << buf;
		EXPECT_TRUE(bitmap_equal(map, back, nbits)) << buf;
	}
}

} // namespace
