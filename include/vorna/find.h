// Searching bitmaps for set and clear bits.
//
// Every search returns a bit position, or the bitmap size when nothing is
// found; a set bit in the tail of the last word is never reported. Sizes of at
// most one word known at compile time are searched inline on the one word.
#pragma once

#include <vorna/bitops.h>

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				  unsigned long size);
unsigned long _find_first_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				     unsigned long size);
unsigned long _find_first_and_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				      const unsigned long *addr3, unsigned long size);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long start);
unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				 unsigned long size, unsigned long start);
unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long start);
unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
				unsigned long size, unsigned long start);
unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long start);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				 unsigned long size, unsigned long n);
unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long n);
unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					const unsigned long *addr3, unsigned long size, unsigned long n);
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);
unsigned long find_random_bit(const unsigned long *addr, unsigned long size);

// Bitmaps in the byte order of a disk or wire format: bit n is bit n % 8 of byte n / 8.
unsigned long _find_first_zero_bit_le(const void *addr, unsigned long size);
unsigned long _find_next_zero_bit_le(const void *addr, unsigned long size, unsigned long start);
unsigned long _find_next_bit_le(const void *addr, unsigned long size, unsigned long start);

// A size that is a constant of at most one word lets the search run inline.
#define small_const_nbits(nbits) \
	(__builtin_constant_p(nbits) && (nbits) <= BITS_PER_LONG && (nbits) > 0)

static __always_inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size,
						   unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_bit(addr, size, offset);
}

static __always_inline unsigned long find_next_and_bit(const unsigned long *addr1,
						       const unsigned long *addr2,
						       unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_and_bit(addr1, addr2, size, offset);
}

static __always_inline unsigned long find_next_andnot_bit(const unsigned long *addr1,
							  const unsigned long *addr2,
							  unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr1 & ~*addr2 & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_andnot_bit(addr1, addr2, size, offset);
}

static __always_inline unsigned long find_next_or_bit(const unsigned long *addr1,
						      const unsigned long *addr2,
						      unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = (*addr1 | *addr2) & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_or_bit(addr1, addr2, size, offset);
}

static __always_inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
							unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr | ~GENMASK(size - 1, offset);
		return val == ~0UL ? size : ffz(val);
	}
	return _find_next_zero_bit(addr, size, offset);
}

static __always_inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_bit(addr, size);
}

static __always_inline unsigned long find_first_and_bit(const unsigned long *addr1,
							const unsigned long *addr2, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_bit(addr1, addr2, size);
}

static __always_inline unsigned long find_first_andnot_bit(const unsigned long *addr1,
							   const unsigned long *addr2,
							   unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & ~*addr2 & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_andnot_bit(addr1, addr2, size);
}

static __always_inline unsigned long find_first_and_and_bit(const unsigned long *addr1,
							    const unsigned long *addr2,
							    const unsigned long *addr3,
							    unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & *addr2 & *addr3 & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_and_bit(addr1, addr2, addr3, size);
}

static __always_inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr | ~GENMASK(size - 1, 0);
		return val == ~0UL ? size : ffz(val);
	}
	return _find_first_zero_bit(addr, size);
}

static __always_inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __fls(val) : size;
	}
	return _find_last_bit(addr, size);
}

// The n-th set bit counting from 0; size (or more) when there are n or fewer.
static __always_inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size,
						  unsigned long n)
{
	if (n >= size)
		return size;
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? fns(val, n) : size;
	}
	return __find_nth_bit(addr, size, n);
}

static __always_inline unsigned long find_nth_and_bit(const unsigned long *addr1,
						      const unsigned long *addr2,
						      unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, 0);
		return val ? fns(val, n) : size;
	}
	return __find_nth_and_bit(addr1, addr2, size, n);
}

static __always_inline unsigned long find_nth_andnot_bit(const unsigned long *addr1,
							 const unsigned long *addr2,
							 unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & ~*addr2 & GENMASK(size - 1, 0);
		return val ? fns(val, n) : size;
	}
	return __find_nth_andnot_bit(addr1, addr2, size, n);
}

static __always_inline unsigned long find_nth_and_andnot_bit(const unsigned long *addr1,
							     const unsigned long *addr2,
							     const unsigned long *addr3,
							     unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	if (small_const_nbits(size)) {
		unsigned long val = *addr1 & *addr2 & ~*addr3 & GENMASK(size - 1, 0);
		return val ? fns(val, n) : size;
	}
	return __find_nth_and_andnot_bit(addr1, addr2, addr3, size, n);
}

static __always_inline unsigned long find_first_zero_bit_le(const void *addr, unsigned long size)
{
	return _find_first_zero_bit_le(addr, size);
}

static __always_inline unsigned long find_next_zero_bit_le(const void *addr, unsigned long size,
							   unsigned long offset)
{
	return _find_next_zero_bit_le(addr, size, offset);
}

static __always_inline unsigned long find_next_bit_le(const void *addr, unsigned long size,
						      unsigned long offset)
{
	return _find_next_bit_le(addr, size, offset);
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_set_bit_from(bit, addr, size) \
	for (; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_clear_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_set_clump8(start, clump, bits, size)                              \
	for ((start) = find_next_clump8(&(clump), (bits), (size), 0); (start) < (size); \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
