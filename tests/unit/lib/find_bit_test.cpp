// Bit searches against a bit-by-bit model (with garbage past the size), the
// little-endian-byte searches on byte tables, clumps, random picks and the
// population counts.
#include <gtest/gtest.h>

#include <vorna/bitmap.h>

namespace {

constexpr unsigned int WORDS = 4;

u32 rng_state = 0x9e3779b9;
u32 rnd32()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

unsigned long rnd_word(int density)
{
	unsigned long w = 0;
	for (unsigned int b = 0; b < BITS_PER_LONG; b++)
		if (static_cast<int>(rnd32() % 16) < density)
			w |= 1UL << b;
	return w;
}

bool bit(const unsigned long *m, unsigned long n) { return (m[n / BITS_PER_LONG] >> (n % BITS_PER_LONG)) & 1; }

template <typename Pred>
unsigned long model_next(unsigned long size, unsigned long start, Pred set)
{
	for (unsigned long n = start; n < size; n++)
		if (set(n))
			return n;
	return size;
}

// Returns size when there are n or fewer matching bits.
template <typename Pred>
unsigned long model_nth(unsigned long size, unsigned long n, Pred set)
{
	for (unsigned long k = 0; k < size; k++)
		if (set(k) && n-- == 0)
			return k;
	return size;
}

unsigned long opaque(unsigned long v)
{
	volatile unsigned long x = v;
	return x;
}

// Only this many random numbers are handed out, and each is checked.
unsigned int draws;
u32 next_draw;

}  // namespace

// Tests that need them choose the random numbers.
u32 __get_random_u32_below(u32 ceil)
{
	draws++;
	return next_draw < ceil ? next_draw : 0;
}

TEST(FindBit, AgainstModel)
{
	static const unsigned long sizes[] = {0, 1, 5, 31, 32, 33, 40, 63, 64, 65, 70, 100,
					       3 * BITS_PER_LONG - 1, WORDS * BITS_PER_LONG};

	for (int round = 0; round < 12; round++) {
		for (unsigned long size : sizes) {
			unsigned long a[WORDS], b[WORDS], c[WORDS];
			int density = round % 4 == 0 ? 15 : round % 4 == 1 ? 1 : 8;

			for (unsigned int i = 0; i < WORDS; i++) {
				a[i] = rnd_word(density);
				b[i] = rnd_word(round % 3 ? 8 : 14);
				c[i] = rnd_word(8);
			}
			auto A = [&](unsigned long n) { return bit(a, n); };
			auto Z = [&](unsigned long n) { return !bit(a, n); };
			auto AND = [&](unsigned long n) { return bit(a, n) && bit(b, n); };
			auto ANDNOT = [&](unsigned long n) { return bit(a, n) && !bit(b, n); };
			auto OR = [&](unsigned long n) { return bit(a, n) || bit(b, n); };
			auto AND3 = [&](unsigned long n) { return bit(a, n) && bit(b, n) && bit(c, n); };
			auto AAN = [&](unsigned long n) { return bit(a, n) && bit(b, n) && !bit(c, n); };
			unsigned long sz = opaque(size);

			ASSERT_EQ(find_first_bit(a, sz), model_next(size, 0, A)) << size;
			ASSERT_EQ(find_first_zero_bit(a, sz), model_next(size, 0, Z)) << size;
			ASSERT_EQ(find_first_and_bit(a, b, sz), model_next(size, 0, AND)) << size;
			ASSERT_EQ(find_first_andnot_bit(a, b, sz), model_next(size, 0, ANDNOT)) << size;
			ASSERT_EQ(find_first_and_and_bit(a, b, c, sz), model_next(size, 0, AND3)) << size;

			unsigned long last = size;
			for (unsigned long n = 0; n < size; n++)
				if (bit(a, n))
					last = n;
			ASSERT_EQ(find_last_bit(a, sz), last) << size;

			for (unsigned long start = 0; start <= size + 2; start++) {
				ASSERT_EQ(find_next_bit(a, sz, start), model_next(size, start, A))
					<< size << " from " << start;
				ASSERT_EQ(find_next_zero_bit(a, sz, start), model_next(size, start, Z))
					<< size << " from " << start;
				ASSERT_EQ(find_next_and_bit(a, b, sz, start), model_next(size, start, AND))
					<< size << " from " << start;
				ASSERT_EQ(find_next_andnot_bit(a, b, sz, start), model_next(size, start, ANDNOT))
					<< size << " from " << start;
				ASSERT_EQ(find_next_or_bit(a, b, sz, start), model_next(size, start, OR))
					<< size << " from " << start;
			}

			// Past the last matching bit the result only has to reach size.
			for (unsigned long n = 0; n <= size + 1; n++) {
				unsigned long want = model_nth(size, n, A);
				unsigned long got = find_nth_bit(a, sz, n);
				if (want < size)
					ASSERT_EQ(got, want) << size << " nth " << n;
				else
					ASSERT_GE(got, size) << size << " nth " << n;
				want = model_nth(size, n, AND);
				got = find_nth_and_bit(a, b, sz, n);
				if (want < size)
					ASSERT_EQ(got, want) << size << " nth and " << n;
				else
					ASSERT_GE(got, size) << size << " nth and " << n;
				want = model_nth(size, n, ANDNOT);
				got = find_nth_andnot_bit(a, b, sz, n);
				if (want < size)
					ASSERT_EQ(got, want) << size << " nth andnot " << n;
				else
					ASSERT_GE(got, size) << size << " nth andnot " << n;
				want = model_nth(size, n, AAN);
				got = find_nth_and_andnot_bit(a, b, c, sz, n);
				if (want < size)
					ASSERT_EQ(got, want) << size << " nth and andnot " << n;
				else
					ASSERT_GE(got, size) << size << " nth and andnot " << n;
			}
		}
	}
}

TEST(FindBit, EdgeCases)
{
	unsigned long m[WORDS] = {};

	// A set bit in the tail is never reported.
	__set_bit(45, m);
	EXPECT_EQ(_find_first_bit(m, 40), 40UL);
	EXPECT_EQ(_find_next_bit(m, 40, 3), 40UL);
	EXPECT_EQ(_find_last_bit(m, 40), 40UL);
	EXPECT_EQ(_find_last_bit(m, 0), 0UL);
	__clear_bit(45, m);
	EXPECT_EQ(_find_last_bit(m, 70), 70UL);

	// start at or past size reads nothing: a null bitmap is never touched.
	EXPECT_EQ(_find_next_bit(nullptr, 40, 40), 40UL);
	EXPECT_EQ(_find_next_bit(nullptr, 40, 41), 40UL);
	EXPECT_EQ(_find_next_zero_bit(nullptr, 40, 50), 40UL);

	__set_bit(1, m);
	__set_bit(5, m);
	__set_bit(33, m);
	EXPECT_EQ(__find_nth_bit(m, 64, 0), 1UL);
	EXPECT_EQ(__find_nth_bit(m, 64, 2), 33UL);
	EXPECT_GE(__find_nth_bit(m, 64, 3), 64UL);
	EXPECT_EQ(find_nth_bit(m, 64, 64), 64UL);

	// Constant single-word sizes are searched inline with the same results.
	unsigned long w[1] = {(1UL << 3) | (1UL << 9) | (1UL << 25)};
	EXPECT_EQ(find_first_bit(w, 20), 3UL);
	EXPECT_EQ(find_next_bit(w, 20, 4), 9UL);
	EXPECT_EQ(find_next_bit(w, 20, 10), 20UL);
	EXPECT_EQ(find_next_bit(w, 20, 25), 20UL);
	EXPECT_EQ(find_last_bit(w, 20), 9UL);
	EXPECT_EQ(find_next_zero_bit(w, 20, 3), 4UL);
	EXPECT_EQ(find_nth_bit(w, 20, 1), 9UL);
	EXPECT_GE(find_nth_bit(w, 20, 2), 20UL);
	EXPECT_EQ(find_nth_bit(w, 20, 20), 20UL);

	unsigned long bits, seen[4] = {};
	int count = 0;
	for_each_set_bit(bits, m, 64)
		seen[count++ % 4] = bits;
	EXPECT_EQ(count, 3);
	EXPECT_EQ(seen[0], 1UL);
	EXPECT_EQ(seen[1], 5UL);
	EXPECT_EQ(seen[2], 33UL);
}

// Little-endian-byte layout: bit n is bit n % 8 of byte n / 8, whatever the
// processor's byte order.
TEST(FindBit, LittleEndianBytes)
{
	static const struct {
		u8 bytes[8];
		unsigned long size, start;
		unsigned long next_zero, next_set;
	} cases[] = {
		{{0xff, 0x01}, 64, 0, 9, 0},
		{{0xff, 0x01}, 64, 1, 9, 1},
		{{0xff, 0x01}, 64, 8, 9, 8},
		{{0xff, 0x01}, 64, 9, 9, 64},
		{{0x00, 0x00, 0x80}, 64, 0, 0, 23},
		{{0xff, 0xff, 0xff, 0xff, 0x01}, 64, 0, 33, 0},
		{{0xff, 0xff, 0xff, 0xff, 0x01}, 64, 32, 33, 32},
		{{0xff, 0xff, 0xff, 0x7f}, 31, 0, 31, 0},	// the clear bit 31 lies past size
		{{0x00, 0x00, 0x00, 0x80}, 31, 0, 0, 31},
		{{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 64, 1, 64, 1},
		{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}, 64, 3, 3, 62},
		{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xbf}, 64, 40, 62, 40},
	};

	for (const auto &c : cases) {
		union {
			u8 b[8];
			unsigned long w[8 / sizeof(long)];
		} m;
		for (int i = 0; i < 8; i++)
			m.b[i] = c.bytes[i];
		EXPECT_EQ(find_next_zero_bit_le(m.w, c.size, c.start), c.next_zero)
			<< c.bytes[0] << " from " << c.start;
		EXPECT_EQ(find_next_bit_le(m.w, c.size, c.start), c.next_set)
			<< c.bytes[0] << " from " << c.start;
		if (c.start == 0) {
			EXPECT_EQ(find_first_zero_bit_le(m.w, c.size), c.next_zero) << c.bytes[0];
		}
	}
}

TEST(FindBit, Clump8)
{
	unsigned long m[2] = {}, clump = 0xdead;

	__set_bit(13, m);
	EXPECT_EQ(find_next_clump8(&clump, m, 64, 0), 8UL);
	EXPECT_EQ(clump, 0x20UL);
	clump = 0xdead;
	EXPECT_EQ(find_next_clump8(&clump, m, 64, 14), 64UL);
	EXPECT_EQ(clump, 0xdeadUL);	// untouched when nothing is found

	m[0] = 0;
	__set_bit(3, m);
	__set_bit(BITS_PER_LONG + 7, m);
	__set_bit(BITS_PER_LONG + 8, m);
	unsigned long start, got[4], where[4];
	int n = 0;
	for_each_set_clump8(start, clump, m, 2 * BITS_PER_LONG) {
		if (n < 4) {
			where[n] = start;
			got[n] = clump;
		}
		n++;
	}
	ASSERT_EQ(n, 3);
	EXPECT_EQ(where[0], 0UL);
	EXPECT_EQ(got[0], 0x08UL);
	EXPECT_EQ(where[1], BITS_PER_LONG + 0UL);
	EXPECT_EQ(got[1], 0x80UL);
	EXPECT_EQ(where[2], BITS_PER_LONG + 8UL);
	EXPECT_EQ(got[2], 0x01UL);
}

TEST(FindBit, RandomBit)
{
	unsigned long m[3] = {};

	draws = 0;
	EXPECT_EQ(find_random_bit(m, opaque(70)), 70UL);
	__set_bit(66, m);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(find_random_bit(m, opaque(70)), 66UL);
	EXPECT_EQ(draws, 0u);	// nothing to choose: no number drawn

	__set_bit(2, m);
	__set_bit(40, m);
	__set_bit(71, m);	// in the tail, past size: not a candidate
	const unsigned long want[] = {2, 40, 66};
	for (u32 r = 0; r < 3; r++) {
		next_draw = r;
		EXPECT_EQ(find_random_bit(m, opaque(70)), want[r]) << r;
	}
	EXPECT_EQ(draws, 3u);
}

TEST(Hweight, SoftwareCounts)
{
	EXPECT_EQ(__sw_hweight64(0xffffffff00000001ULL), 33UL);
	EXPECT_EQ(__sw_hweight32(0), 0u);
	EXPECT_EQ(__sw_hweight32(0xffffffffu), 32u);
	EXPECT_EQ(__sw_hweight16(0xffff8001u), 2u);	// only the low 16 bits count
	EXPECT_EQ(__sw_hweight16(0xffffu), 16u);
	EXPECT_EQ(__sw_hweight8(0x1ff), 8u);
	EXPECT_EQ(__sw_hweight8(0x100), 0u);

	for (int i = 0; i < 2000; i++) {
		u32 v = rnd32() & rnd32();
		unsigned int want = 0;
		for (u32 x = v; x; x >>= 1)
			want += x & 1;
		ASSERT_EQ(__sw_hweight32(v), want) << v;
	}
}

TEST(Hweight, Memweight)
{
	union {
		u8 b[64];
		unsigned long align;
	} buf;

	for (auto &b : buf.b)
		b = 0xff;
	// Three single bytes, then whole words, and a tail.
	EXPECT_EQ(memweight(buf.b + 1, 7), 56u);
	EXPECT_EQ(memweight(buf.b, 0), 0u);

	for (int round = 0; round < 50; round++) {
		for (auto &b : buf.b)
			b = static_cast<u8>(rnd32());
		unsigned int off = rnd32() % 16, len = rnd32() % 48;
		size_t want = 0;
		for (unsigned int i = off; i < off + len; i++)
			for (unsigned int x = buf.b[i]; x; x >>= 1)
				want += x & 1;
		ASSERT_EQ(memweight(buf.b + off, len), want) << off << " " << len;
	}
}
