// Bitmap searches. Each is a word scan over words made by a fetch step (the
// word itself, inverted, combined with other bitmaps, or byte-reversed), so
// that every search touches each word once and never writes.
#include <vorna/bitmap.h>
#include <vorna/kernel.h>
#include <vorna/random.h>

// First set bit of the fetched words below size, or size.
template <typename Fetch>
static __always_inline unsigned long find_first(Fetch fetch, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = fetch(idx);

		if (val)
			return min(idx * BITS_PER_LONG + __ffs(val), size);
	}
	return size;
}

// First set bit of the fetched words at or after start, or size.
template <typename Fetch>
static __always_inline unsigned long find_next(Fetch fetch, unsigned long size, unsigned long start)
{
	if (unlikely(start >= size))
		return size;

	unsigned long idx = start / BITS_PER_LONG;
	unsigned long tmp = fetch(idx) & BITMAP_FIRST_WORD_MASK(start);

	while (!tmp) {
		if ((idx + 1) * BITS_PER_LONG >= size)
			return size;
		tmp = fetch(++idx);
	}
	return min(idx * BITS_PER_LONG + __ffs(tmp), size);
}

// Position of the n-th set bit of the fetched words below size; a value not
// less than size when there are n or fewer.
template <typename Fetch>
static __always_inline unsigned long find_nth(Fetch fetch, unsigned long size, unsigned long n)
{
	unsigned long idx, tmp;

	for (idx = 0; (idx + 1) * BITS_PER_LONG <= size; idx++) {
		// Fewer than n + 1 bits can remain.
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		tmp = fetch(idx);
		unsigned long w = hweight_long(tmp);
		if (w > n)
			return idx * BITS_PER_LONG + fns(tmp, n);
		n -= w;
	}
	if (!(size % BITS_PER_LONG))
		return size;
	tmp = fetch(idx) & BITMAP_LAST_WORD_MASK(size);
	return idx * BITS_PER_LONG + fns(tmp, n);
}

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				  unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i]; }, size);
}

unsigned long _find_first_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				     unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size);
}

unsigned long _find_first_and_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				      const unsigned long *addr3, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i] & addr3[i]; }, size);
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr[i]; }, size, start);
}

unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				 unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, start);
}

unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, start);
}

unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
				unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] | addr2[i]; }, size, start);
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, size, start);
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;

		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				 unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, n);
}

unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, n);
}

unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					const unsigned long *addr3, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i] & ~addr3[i]; }, size, n);
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	// Eight-aligned, so the clump never straddles two words.
	offset &= ~7UL;
	*clump = (addr[BIT_WORD(offset)] >> (offset % BITS_PER_LONG)) & 0xff;
	return offset;
}

unsigned long find_random_bit(const unsigned long *addr, unsigned long size)
{
	unsigned long w = bitmap_weight(addr, static_cast<unsigned int>(size));

	switch (w) {
	case 0:
		return size;
	case 1:
		// Nothing to choose among.
		return find_first_bit(addr, size);
	default:
		return find_nth_bit(addr, size, __get_random_u32_below(static_cast<u32>(w)));
	}
}

// In the little-endian-byte layout bit n is bit n % 8 of byte n / 8: on a
// big-endian processor, a loaded word byte-reversed puts each bit at its
// position within the word; on a little-endian one it is there already.
static __always_inline unsigned long le_word(const void *addr, unsigned long idx)
{
	unsigned long w = static_cast<const unsigned long *>(addr)[idx];

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	if constexpr (sizeof(long) == 8)
		w = static_cast<unsigned long>(__builtin_bswap64(w));
	else
		w = __builtin_bswap32(static_cast<u32>(w));
#endif
	return w;
}

unsigned long _find_first_zero_bit_le(const void *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~le_word(addr, i); }, size);
}

unsigned long _find_next_zero_bit_le(const void *addr, unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~le_word(addr, i); }, size, start);
}

unsigned long _find_next_bit_le(const void *addr, unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return le_word(addr, i); }, size, start);
}
