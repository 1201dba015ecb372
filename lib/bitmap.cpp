// Whole-bitmap operations, remapping, free-run search, conversion and allocation.
// The two-source operations walk the whole words and then the partial last
// word, which is masked where the operation derives its result from the bits.
#include <vorna/bitmap.h>
#include <vorna/device.h>
#include <vorna/kernel.h>
#include <vorna/slab.h>

bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	unsigned int k, lim = BITS_TO_LONGS(bits);

	for (k = 0; k < lim; ++k)
		dst[k] = ~src[k];
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
			  unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	// Ascending, so that dst may be src: each word reads only words at or above it.
	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= BITS_PER_LONG - rem;
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	// A shift past the end clears the whole bitmap, and no more.
	off = min(off, lim);
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
			 unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	// Descending, so that dst may be src.
	for (unsigned int k = lim > off ? lim - off : 0; k-- > 0;) {
		unsigned long lower, upper;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	off = min(off, lim);
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
}

void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned int first_word = first / BITS_PER_LONG;
	unsigned long keep = 0, carry;

	// Nothing at or above the end of the bitmap can be cut.
	if (first_word >= len) {
		memmove(dst, src, len * sizeof(*dst));
		return;
	}
	if (first % BITS_PER_LONG)
		keep = src[first_word] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));

	memmove(dst, src, len * sizeof(*dst));

	while (cut--) {
		for (unsigned int i = first_word; i < len; i++) {
			carry = i < len - 1 ? dst[i + 1] & 1UL : 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}

	dst[first_word] &= ~0UL << (first % BITS_PER_LONG);
	dst[first_word] |= keep;
}

bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits)
{
	unsigned int k, nr = BITS_TO_LONGS(nbits);

	for (k = 0; k < nr; k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2,
			 unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return true;
	return false;
}

bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

// Weight of the words made by op, the partial last word masked.
template <typename Op>
static unsigned int bitmap_weight_of(unsigned int bits, Op op)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; k++)
		w += hweight_long(op(k));
	if (bits % BITS_PER_LONG)
		w += hweight_long(op(k) & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	return bitmap_weight_of(bits, [=](unsigned int k) { return bitmap[k]; });
}

unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2,
				 unsigned int bits)
{
	return bitmap_weight_of(bits, [=](unsigned int k) { return bitmap1[k] & bitmap2[k]; });
}

unsigned int __bitmap_weight_andnot(const unsigned long *bitmap1, const unsigned long *bitmap2,
				    unsigned int bits)
{
	return bitmap_weight_of(bits, [=](unsigned int k) { return bitmap1[k] & ~bitmap2[k]; });
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len > 0) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len > 0) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr,
					     unsigned long align_mask, unsigned long align_offset)
{
	unsigned long index, end, i;

	for (;;) {
		index = find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		end = index + nr;
		if (end > size)
			return end;
		i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return static_cast<int>(bitmap_weight(buf, pos));
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src)
		return;
	w = bitmap_weight(new_, nbits);
	bitmap_zero(dst, nbits);

	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			set_bit(oldbit, dst);
		else
			set_bit(find_nth_bit(new_, nbits, n % w), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	int w = static_cast<int>(bitmap_weight(new_, bits));
	int n = bitmap_pos_to_ord(old, oldbit, bits);

	if (n < 0 || w == 0)
		return oldbit;
	return static_cast<int>(find_nth_bit(new_, bits, n % w));
}

void bitmap_from_arr64(unsigned long *bitmap, const u64 *buf, unsigned int nbits)
{
	unsigned int words = BITS_TO_LONGS(nbits);

	// Element i holds words 2i (low half) and 2i + 1 (high half).
	for (unsigned int k = 0; k < words; k++) {
		u64 val = buf[k * sizeof(long) / 8];

		if constexpr (sizeof(long) == 8)
			bitmap[k] = static_cast<unsigned long>(val);
		else
			bitmap[k] = static_cast<unsigned long>(k % 2 ? val >> 32 : val);
	}
	if (nbits % BITS_PER_LONG)
		bitmap[words - 1] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr64(u64 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int words = BITS_TO_LONGS(nbits);
	unsigned int elements = nbits / 64 + (nbits % 64 != 0);

	for (unsigned int i = 0; i < elements; i++) {
		if constexpr (sizeof(long) == 8) {
			buf[i] = bitmap[i];
		} else {
			u64 val = bitmap[2 * i];

			// A missing high word counts as 0.
			if (2 * i + 1 < words)
				val |= static_cast<u64>(bitmap[2 * i + 1]) << 32;
			buf[i] = val;
		}
	}
	if (nbits % 64)
		buf[elements - 1] &= ~0ULL >> (64 - nbits % 64);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return static_cast<unsigned long *>(kmalloc(BITS_TO_LONGS(nbits) * sizeof(unsigned long), flags));
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return static_cast<unsigned long *>(
		kmalloc_node(BITS_TO_LONGS(nbits) * sizeof(unsigned long), flags, node));
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc_node(nbits, flags | __GFP_ZERO, node);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

static void devm_bitmap_free(void *data)
{
	bitmap_free(static_cast<unsigned long *>(data));
}

unsigned long *devm_bitmap_alloc(device *dev, unsigned int nbits, gfp_t flags)
{
	unsigned long *bitmap = bitmap_alloc(nbits, flags);

	if (!bitmap)
		return nullptr;
	// On failure the action has already run and freed the bitmap.
	if (devm_add_action_or_reset(dev, devm_bitmap_free, bitmap))
		return nullptr;
	return bitmap;
}

unsigned long *devm_bitmap_zalloc(device *dev, unsigned int nbits, gfp_t flags)
{
	return devm_bitmap_alloc(dev, nbits, flags | __GFP_ZERO);
}
