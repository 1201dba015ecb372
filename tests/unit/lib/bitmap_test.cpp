// Bitmaps: the tail rules for lengths that are not a multiple of the word,
// runs, shifts and cuts against a bit-by-bit model, conversion, remapping, the
// free-run search and allocation.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/bitmap.h>
#include <vorna/slab.h>

namespace {

constexpr unsigned int WORDS = 5;
constexpr unsigned int MAXBITS = (WORDS - 1) * BITS_PER_LONG;	// the last word is a canary
constexpr unsigned long CANARY = 0x5a5a5a5aUL;

u32 rng_state = 0x12345678;
unsigned long rnd()
{
	unsigned long v = 0;
	for (unsigned int i = 0; i < sizeof(long) / 4; i++) {
		rng_state ^= rng_state << 13;
		rng_state ^= rng_state >> 17;
		rng_state ^= rng_state << 5;
		v = v << 16 << 16 | rng_state;
	}
	return v;
}

struct map {
	unsigned long w[WORDS];
};

map random_map()
{
	map m;
	for (unsigned int i = 0; i < WORDS - 1; i++)
		m.w[i] = rnd();
	m.w[WORDS - 1] = CANARY;
	return m;
}

bool bit(const map &m, unsigned int n) { return (m.w[n / BITS_PER_LONG] >> (n % BITS_PER_LONG)) & 1; }

// Fill the tail bits nbits .. end of the last word.
void set_tail(unsigned long *w, unsigned int nbits)
{
	for (unsigned int n = nbits; n % BITS_PER_LONG; n++)
		w[n / BITS_PER_LONG] |= 1UL << (n % BITS_PER_LONG);
}

bool tail_clear(const unsigned long *w, unsigned int nbits)
{
	return !(nbits % BITS_PER_LONG) || !(w[nbits / BITS_PER_LONG] & ~BITMAP_LAST_WORD_MASK(nbits));
}

// Out-of-line forms with lengths the compiler cannot see.
unsigned int opaque(unsigned int v)
{
	volatile unsigned int x = v;
	return x;
}

}  // namespace

TEST(Bitmap, TailBitsAreIgnoredByResults)
{
	static const unsigned int sizes[] = {40, 70, BITS_PER_LONG + 8, 3 * BITS_PER_LONG - 1};

	for (unsigned int nbits : sizes) {
		unsigned long a[WORDS] = {}, b[WORDS] = {}, dst[WORDS];
		unsigned int last = nbits / BITS_PER_LONG;

		// a = {0, 5} plus garbage in the tail; b = {0, 5, 7}
		a[0] = b[0] = 1UL | 1UL << 5;
		b[0] |= 1UL << 7;
		set_tail(a, nbits);

		EXPECT_EQ(__bitmap_weight(a, nbits), 2u) << nbits;
		EXPECT_TRUE(__bitmap_subset(a, b, nbits)) << nbits;
		EXPECT_FALSE(__bitmap_subset(b, a, nbits)) << nbits;
		b[0] = a[0];
		EXPECT_TRUE(__bitmap_equal(a, b, nbits)) << nbits;

		// Shared only in the tail: no intersection, empty results, clear tails.
		unsigned long c[WORDS] = {}, d[WORDS] = {};
		set_tail(c, nbits);
		set_tail(d, nbits);
		c[0] = 1;
		EXPECT_FALSE(__bitmap_intersects(c, d, nbits)) << nbits;
		EXPECT_EQ(__bitmap_weight_and(c, d, nbits), 0u) << nbits;
		for (auto &w : dst)
			w = ~0UL;
		EXPECT_FALSE(__bitmap_and(dst, c, d, nbits)) << nbits;
		EXPECT_TRUE(tail_clear(dst, nbits)) << nbits;
		EXPECT_EQ(dst[last + 1], ~0UL) << nbits;	// nothing written past the bitmap
		d[0] = 1;
		EXPECT_FALSE(__bitmap_andnot(dst, c, d, nbits)) << nbits;
		EXPECT_TRUE(tail_clear(dst, nbits)) << nbits;
		EXPECT_EQ(__bitmap_weight_andnot(c, d, nbits), 0u) << nbits;
		EXPECT_TRUE(__bitmap_and(dst, c, d, nbits)) << nbits;
		EXPECT_EQ(dst[0], 1UL) << nbits;
	}
}

TEST(Bitmap, ZeroLength)
{
	unsigned long a[1] = {~0UL}, b[1] = {0}, dst[1] = {CANARY};

	EXPECT_TRUE(__bitmap_equal(a, b, opaque(0)));
	EXPECT_FALSE(__bitmap_intersects(a, a, opaque(0)));
	EXPECT_TRUE(__bitmap_subset(a, b, opaque(0)));
	EXPECT_EQ(__bitmap_weight(a, opaque(0)), 0u);
	EXPECT_FALSE(__bitmap_and(dst, a, a, opaque(0)));
	EXPECT_FALSE(__bitmap_andnot(dst, a, b, opaque(0)));
	EXPECT_EQ(dst[0], CANARY);
}

// The inline single-word forms give the results of the out-of-line ones.
TEST(Bitmap, InlineFormsMatch)
{
	for (int round = 0; round < 200; round++) {
		unsigned long a = rnd(), b = rnd(), x = 0, y = 0;
		const unsigned int n = opaque(20);

		EXPECT_EQ(bitmap_equal(&a, &b, 20), __bitmap_equal(&a, &b, n));
		b = (b & ~0xfffffUL) | (a & 0xfffffUL);
		EXPECT_EQ(bitmap_equal(&a, &b, 20), __bitmap_equal(&a, &b, n));
		EXPECT_TRUE(bitmap_equal(&a, &b, 20));
		b = rnd();
		EXPECT_EQ(bitmap_intersects(&a, &b, 20), __bitmap_intersects(&a, &b, n));
		EXPECT_EQ(bitmap_subset(&a, &b, 20), __bitmap_subset(&a, &b, n));
		EXPECT_EQ(bitmap_weight(&a, 20), __bitmap_weight(&a, n));
		EXPECT_EQ(bitmap_weight_and(&a, &b, 20), __bitmap_weight_and(&a, &b, n));
		EXPECT_EQ(bitmap_and(&x, &a, &b, 20), __bitmap_and(&y, &a, &b, n));
		EXPECT_EQ(x, y);
		EXPECT_EQ(bitmap_andnot(&x, &a, &b, 20), __bitmap_andnot(&y, &a, &b, n));
		EXPECT_EQ(x, y);
		bitmap_shift_right(&x, &a, 3, 20);
		__bitmap_shift_right(&y, &a, opaque(3), n);
		EXPECT_EQ(x, y);
		bitmap_shift_left(&x, &a, 3, 20);
		__bitmap_shift_left(&y, &a, opaque(3), n);
		EXPECT_EQ(x & 0xfffffUL, y & 0xfffffUL);
	}
}

// Runs of every start and length over two words against a bit model; bits
// outside the run keep their values.
TEST(Bitmap, SetAndClearRuns)
{
	for (unsigned int start = 0; start <= 2 * BITS_PER_LONG + 1; start++) {
		for (unsigned int len = 0; len <= 2 * BITS_PER_LONG + 1; len++) {
			map before = random_map(), set = before, clear = before;

			__bitmap_set(set.w, start, len);
			__bitmap_clear(clear.w, start, len);
			for (unsigned int n = 0; n < WORDS * BITS_PER_LONG; n++) {
				bool in = n >= start && n < start + len;
				ASSERT_EQ(bit(set, n), in || bit(before, n))
					<< "set start " << start << " len " << len << " bit " << n;
				ASSERT_EQ(bit(clear, n), !in && bit(before, n))
					<< "clear start " << start << " len " << len << " bit " << n;
			}
		}
	}

	unsigned long m[2] = {};
	__bitmap_set(m, 30, 4);
	for (unsigned int n = 28; n < 36; n++)
		EXPECT_EQ(test_bit(n, m), n >= 30 && n <= 33) << n;
	if (BITS_PER_LONG == 32) {
		EXPECT_EQ(m[0], 0xc0000000UL);
		EXPECT_EQ(m[1], 0x3UL);
	}
	bitmap_set(m, 0, 1);
	bitmap_clear(m, 31, 2);
	EXPECT_TRUE(test_bit(0, m));
	EXPECT_FALSE(test_bit(31, m));
	EXPECT_FALSE(test_bit(32, m));
	EXPECT_TRUE(test_bit(33, m));
}

TEST(Bitmap, ShiftsAgainstModel)
{
	static const unsigned int sizes[] = {1, 31, 32, 33, 40, 64, 70, 100, MAXBITS - 3, MAXBITS};

	for (unsigned int nbits : sizes) {
		for (unsigned int shift = 0; shift <= nbits + BITS_PER_LONG + 1; shift++) {
			map src = random_map(), r = random_map(), l = random_map();
			const map r0 = r, l0 = l;
			unsigned int words = BITS_TO_LONGS(nbits);

			__bitmap_shift_right(r.w, src.w, shift, nbits);
			__bitmap_shift_left(l.w, src.w, shift, nbits);
			for (unsigned int k = 0; k < nbits; k++) {
				bool right = k + shift < nbits && bit(src, k + shift);
				bool left = k >= shift && bit(src, k - shift);
				ASSERT_EQ(bit(r, k), right) << "right n " << nbits << " by " << shift << " bit " << k;
				ASSERT_EQ(bit(l, k), left) << "left n " << nbits << " by " << shift << " bit " << k;
			}
			ASSERT_TRUE(tail_clear(r.w, nbits)) << nbits << " by " << shift;
			// Nothing beyond the bitmap's own words is touched.
			for (unsigned int i = words; i < WORDS; i++) {
				ASSERT_EQ(r.w[i], r0.w[i]) << nbits << " by " << shift;
				ASSERT_EQ(l.w[i], l0.w[i]) << nbits << " by " << shift;
			}

			// In place.
			map in = src;
			__bitmap_shift_right(in.w, in.w, shift, nbits);
			for (unsigned int i = 0; i < words; i++)
				ASSERT_EQ(in.w[i], r.w[i]) << "in place right " << nbits << " by " << shift;
			in = src;
			__bitmap_shift_left(in.w, in.w, shift, nbits);
			for (unsigned int k = 0; k < nbits; k++)
				ASSERT_EQ(bit(in, k), bit(l, k)) << "in place left " << nbits << " by " << shift;
		}
	}

	// 70 bits: bit 40 to bit 0 and back.
	unsigned long m[WORDS] = {}, out[WORDS] = {};
	__set_bit(40, m);
	__set_bit(69, m);
	__bitmap_shift_right(out, m, opaque(40), opaque(70));
	EXPECT_TRUE(test_bit(0, out));
	EXPECT_TRUE(test_bit(29, out));
	EXPECT_EQ(__bitmap_weight(out, BITS_TO_LONGS(70) * BITS_PER_LONG), 2u);
	bitmap_zero(m, 70);
	__set_bit(0, m);
	__bitmap_shift_left(out, m, opaque(40), opaque(70));
	EXPECT_EQ(find_first_bit(out, 70), 40u);
	EXPECT_EQ(__bitmap_weight(out, 70), 1u);
}

// Words beyond the bitmap must keep their values even for shifts past its end.
TEST(Bitmap, ShiftPastTheEndStaysInside)
{
	unsigned long m[3] = {~0UL, ~0UL, CANARY};

	__bitmap_shift_right(m, m, opaque(5 * BITS_PER_LONG), opaque(BITS_PER_LONG + 1));
	EXPECT_EQ(m[0], 0UL);
	EXPECT_EQ(m[1], 0UL);
	EXPECT_EQ(m[2], CANARY);
	m[0] = m[1] = ~0UL;
	__bitmap_shift_left(m, m, opaque(5 * BITS_PER_LONG), opaque(BITS_PER_LONG + 1));
	EXPECT_EQ(m[0], 0UL);
	EXPECT_EQ(m[1], 0UL);
	EXPECT_EQ(m[2], CANARY);
}

TEST(Bitmap, CutAgainstModel)
{
	unsigned long seven[1] = {0x7f};
	bitmap_cut(seven, seven, 3, 2, 7);
	EXPECT_EQ(seven[0], 0x1fUL);

	static const unsigned int sizes[] = {7, 33, 64, 70, 2 * BITS_PER_LONG + 5};
	for (unsigned int nbits : sizes) {
		unsigned int words = BITS_TO_LONGS(nbits);
		unsigned int all = words * BITS_PER_LONG;

		for (unsigned int first = 0; first < nbits; first += 3) {
			for (unsigned int cut = 0; first + cut <= nbits; cut++) {
				map src = random_map(), dst = random_map();

				bitmap_cut(dst.w, src.w, first, cut, nbits);
				for (unsigned int p = 0; p < all; p++) {
					bool want = p < first ? bit(src, p) : p + cut < all && bit(src, p + cut);
					ASSERT_EQ(bit(dst, p), want)
						<< "n " << nbits << " first " << first << " cut " << cut << " bit " << p;
				}
				ASSERT_EQ(dst.w[WORDS - 1], CANARY);
			}
		}
	}
}

TEST(Bitmap, Arr64Conversion)
{
	const u64 in[2] = {0x8000000000000001ULL, ~0ULL};
	unsigned long m[WORDS];

	for (auto &w : m)
		w = ~0UL;
	bitmap_from_arr64(m, in, 70);
	for (unsigned int n = 0; n < BITS_TO_LONGS(70) * BITS_PER_LONG; n++)
		EXPECT_EQ(test_bit(n, m), n == 0 || n == 63 || (n >= 64 && n < 70)) << n;
	if (BITS_PER_LONG == 32) {
		EXPECT_EQ(m[0], 0x1UL);		// low half of element 0
		EXPECT_EQ(m[1], 0x80000000UL);	// its high half
	}
	EXPECT_EQ(m[BITS_TO_LONGS(70)], ~0UL);

	u64 out[3] = {0, 0, 0x1234};
	set_tail(m, 70);
	bitmap_to_arr64(out, m, 70);
	EXPECT_EQ(out[0], 0x8000000000000001ULL);
	EXPECT_EQ(out[1], 0x3fULL);
	EXPECT_EQ(out[2], 0x1234ULL);

	// An odd number of words: the missing high half counts as 0.
	unsigned long one[2] = {0xa5UL, 0xffUL};
	u64 single[1];
	bitmap_to_arr64(single, one, 8);
	EXPECT_EQ(single[0], 0xa5ULL);
}

TEST(Bitmap, PositionOrdinalsAndRemap)
{
	unsigned long old[1] = {0}, new_[1] = {0}, src[1] = {0}, dst[1] = {~0UL};

	__set_bit(4, old);
	__set_bit(5, old);
	bitmap_set(new_, 0, 3);
	EXPECT_EQ(bitmap_pos_to_ord(old, 5, 16), 1);
	EXPECT_EQ(bitmap_pos_to_ord(old, 4, 16), 0);
	EXPECT_EQ(bitmap_pos_to_ord(old, 6, 16), -1);	// clear
	EXPECT_EQ(bitmap_pos_to_ord(old, 5, 5), -1);	// past the end

	__set_bit(5, src);
	__set_bit(7, src);
	bitmap_remap(dst, src, old, new_, 16);
	EXPECT_EQ(dst[0], (1UL << 1) | (1UL << 7));
	EXPECT_EQ(bitmap_bitremap(5, old, new_, 16), 1);
	EXPECT_EQ(bitmap_bitremap(4, old, new_, 16), 0);
	EXPECT_EQ(bitmap_bitremap(7, old, new_, 16), 7);

	// Ordinals past the weight of new wrap around.
	unsigned long two[1] = {(1UL << 8) | (1UL << 9)};
	old[0] = 0xf;
	EXPECT_EQ(bitmap_bitremap(2, old, two, 16), 8);
	EXPECT_EQ(bitmap_bitremap(3, old, two, 16), 9);

	// An empty new maps everything to itself.
	unsigned long none[1] = {0};
	dst[0] = ~0UL;
	bitmap_remap(dst, src, old, none, 16);
	EXPECT_EQ(dst[0], src[0]);

	// dst == src: nothing changes.
	unsigned long same[1] = {1UL << 5};
	bitmap_remap(same, same, old, new_, 16);
	EXPECT_EQ(same[0], 1UL << 5);
}

TEST(Bitmap, FindNextZeroArea)
{
	unsigned long m[2] = {0xfUL, 0};

	EXPECT_EQ(bitmap_find_next_zero_area_off(m, 16, 0, 4, 7, 0), 8UL);
	EXPECT_EQ(bitmap_find_next_zero_area_off(m, 16, 0, 9, 7, 0), 17UL);	// > size - nr: none
	EXPECT_EQ(bitmap_find_next_zero_area_off(m, 16, 0, 4, 7, 2), 6UL);	// (6 + 2) % 8 == 0
	EXPECT_EQ(bitmap_find_next_zero_area(m, 16, 0, 12, 0), 4UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 16, 0, 13, 0), 17UL);

	// A set bit inside the candidate restarts the search after it.
	__set_bit(10, m);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 32, 8, 4, 0), 11UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 32, 5, 4, 3), 12UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 32, 0, 6, 0), 4UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 32, 0, 7, 0), 11UL);
}

TEST(Bitmap, Allocation)
{
	long live = test_alloc_live();

	unsigned long *z = bitmap_zalloc(opaque(3 * BITS_PER_LONG + 1), GFP_KERNEL);
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(ksize(z), 4 * sizeof(long));
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(z[i], 0UL);
	bitmap_free(z);
	bitmap_free(nullptr);

	unsigned long *n = bitmap_zalloc_node(opaque(1), GFP_KERNEL, 0);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(ksize(n), sizeof(long));
	EXPECT_EQ(n[0], 0UL);
	bitmap_free(n);

	test_alloc_fail_nth(1);
	EXPECT_EQ(bitmap_alloc(64, GFP_KERNEL), nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(Bitmap, DeviceManagedAllocation)
{
	long live = test_alloc_live();
	device *dev = reinterpret_cast<device *>(0x1000);

	unsigned long *m = devm_bitmap_zalloc(dev, 100, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m[0], 0UL);
	EXPECT_STREQ(test_devres_name(dev), "devm_bitmap_free");
	EXPECT_EQ(test_devres_release(dev), 1);
	EXPECT_EQ(test_alloc_live(), live);

	// The bitmap is taken, the release record cannot be: nothing is kept.
	test_alloc_fail_nth(2);
	EXPECT_EQ(devm_bitmap_alloc(dev, 100, GFP_KERNEL), nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
	EXPECT_EQ(test_devres_release(dev), 0);
}
