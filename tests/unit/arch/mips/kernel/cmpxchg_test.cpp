// Byte and half-word exchange on big-endian lanes: each operation changes its own
// lane of the word and nothing else.
#include <gtest/gtest.h>

#include <arch/cmpxchg.h>

namespace {

struct word_case {
	unsigned int offset;	// byte offset in the word
	unsigned int size;
	u32 lane_mask;		// the bits of the word that belong to the value
};

// Big-endian: byte 0 is bits 24-31, the half-word at offset 2 is bits 0-15.
constexpr word_case lanes[] = {
	{0, 1, 0xff000000}, {1, 1, 0x00ff0000}, {2, 1, 0x0000ff00}, {3, 1, 0x000000ff},
	{0, 2, 0xffff0000}, {2, 2, 0x0000ffff},
};

constexpr u32 before = 0xa1b2c3d4;

u32 value_in(u32 word, const word_case &c)
{
	unsigned int shift = __builtin_ctz(c.lane_mask);
	return (word & c.lane_mask) >> shift;
}

u32 with_value(u32 word, const word_case &c, u32 v)
{
	unsigned int shift = __builtin_ctz(c.lane_mask);
	return (word & ~c.lane_mask) | (v << shift);
}

volatile void *at(u32 *word, const word_case &c)
{
	return reinterpret_cast<u8 *>(word) + c.offset;
}

}

TEST(CmpxchgSmall, ExchangeChangesOnlyItsLane)
{
	for (const word_case &c : lanes) {
		alignas(4) u32 word[3] = {0x11111111, before, 0x22222222};
		u32 fresh = c.size == 1 ? 0x5e : 0x5e6f;

		EXPECT_EQ(__xchg_small(at(&word[1], c), fresh, c.size), value_in(before, c))
			<< "offset " << c.offset << " size " << c.size;
		EXPECT_EQ(word[1], with_value(before, c, fresh)) << "offset " << c.offset;
		EXPECT_EQ(word[0], 0x11111111u);
		EXPECT_EQ(word[2], 0x22222222u);
	}
}

TEST(CmpxchgSmall, ExchangeTruncatesTheNewValue)
{
	alignas(4) u32 word = before;

	EXPECT_EQ(__xchg_small(reinterpret_cast<u8 *>(&word) + 1, 0xffffff00 | 0x77, 1), 0xb2ul);
	EXPECT_EQ(word, 0xa177c3d4u);
	EXPECT_EQ(__xchg_small(&word, 0x12345678, 2), 0xa177ul);
	EXPECT_EQ(word, 0x5678c3d4u);
}

TEST(CmpxchgSmall, CompareExchangeStoresOnlyOnMatch)
{
	for (const word_case &c : lanes) {
		alignas(4) u32 word = before;
		u32 cur = value_in(before, c);
		u32 fresh = c.size == 1 ? 0x09 : 0x0908;

		// A mismatch returns what is there and stores nothing.
		EXPECT_EQ(__cmpxchg_small(at(&word, c), cur ^ 1, fresh, c.size), cur);
		EXPECT_EQ(word, before) << "offset " << c.offset << " size " << c.size;
		// A match stores the new value into the lane alone.
		EXPECT_EQ(__cmpxchg_small(at(&word, c), cur, fresh, c.size), cur);
		EXPECT_EQ(word, with_value(before, c, fresh)) << "offset " << c.offset;
	}
}

TEST(CmpxchgSmall, NeighboursOfEqualValueStayPut)
{
	// Every byte holds the expected value: only the addressed one may change.
	alignas(4) u32 word = 0x42424242;
	u8 *b = reinterpret_cast<u8 *>(&word);

	EXPECT_EQ(__cmpxchg_small(b + 2, 0x42, 0x00, 1), 0x42ul);
	EXPECT_EQ(word, 0x42420042u);
	EXPECT_EQ(__cmpxchg_small(b + 2, 0x42, 0x11, 1), 0x00ul);
	EXPECT_EQ(word, 0x42420042u);
	EXPECT_EQ(__cmpxchg_small(b, 0x4242, 0xbeef, 2), 0x4242ul);
	EXPECT_EQ(word, 0xbeef0042u);
}
