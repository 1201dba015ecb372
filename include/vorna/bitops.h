// Bits of a word: masks, lowest/highest set bit, population counts, and the
// single-bit operations on bitmaps.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// A bitmap word is the machine's long: 32 bits in the kernel, the host's long in
// host tests, so that the word-at-a-time code runs unchanged on both.
constexpr unsigned int BITS_PER_LONG = 8 * sizeof(long);
constexpr unsigned int BITS_PER_BYTE = 8;

#define BIT(nr) (1UL << (nr))
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
// Rounded up without forming nr + BITS_PER_LONG - 1, which wraps for counts
// near the top of the range.
#define BITS_TO_LONGS(nr) ((nr) / BITS_PER_LONG + ((nr) % BITS_PER_LONG != 0))

// Bits l to h of a long, both included (l <= h < BITS_PER_LONG).
#define GENMASK(h, l) ((~0UL << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))

// Index of the lowest set bit; the word must not be 0. The count of trailing
// zeros comes from the leading-zero count of the isolated lowest bit, which the
// processor counts in one instruction.
static __always_inline unsigned int __ffs(unsigned long word)
{
	return BITS_PER_LONG - 1 - __builtin_clzl(word & -word);
}

// Index of the highest set bit; the word must not be 0.
static __always_inline unsigned int __fls(unsigned long word)
{
	return BITS_PER_LONG - 1 - __builtin_clzl(word);
}

// Rotations; the shift must be below the word's width and above 0.
static __always_inline u32 rol32(u32 word, unsigned int shift) { return (word << shift) | (word >> (32 - shift)); }
static __always_inline u32 ror32(u32 word, unsigned int shift) { return (word >> shift) | (word << (32 - shift)); }
static __always_inline u64 rol64(u64 word, unsigned int shift) { return (word << shift) | (word >> (64 - shift)); }

// Index of the lowest clear bit; the word must not be all ones.
static __always_inline unsigned int ffz(unsigned long word) { return __ffs(~word); }

// Position of the n-th set bit (from 0) of a word, or BITS_PER_LONG when it has
// n or fewer set bits.
static inline unsigned int fns(unsigned long word, unsigned int n)
{
	while (word && n--)
		word &= word - 1;
	return word ? __ffs(word) : BITS_PER_LONG;
}

// Population counts in software: the processor has no instruction for them.
unsigned int __sw_hweight32(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight8(unsigned int w);
unsigned long __sw_hweight64(u64 w);

// Number of set bits in a byte range.
size_t memweight(const void *ptr, size_t bytes);

static __always_inline unsigned int hweight32(unsigned int w) { return __sw_hweight32(w); }
static __always_inline unsigned int hweight16(unsigned int w) { return __sw_hweight16(w); }
static __always_inline unsigned int hweight8(unsigned int w) { return __sw_hweight8(w); }
static __always_inline unsigned int hweight64(u64 w) { return static_cast<unsigned int>(__sw_hweight64(w)); }
static __always_inline unsigned int hweight_long(unsigned long w)
{
	if constexpr (sizeof(long) == 8)
		return hweight64(w);
	else
		return hweight32(static_cast<unsigned int>(w));
}

// Single-bit operations. The plain forms are atomic read-modify-writes of the
// word holding the bit (a load-linked/store-conditional loop on the processor)
// and order nothing else; the test_and_ forms return the old bit and are fully
// ordered. The __ forms are plain read-modify-writes for bitmaps the caller
// already protects.
static __always_inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_RELAXED);
}

static __always_inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_RELAXED);
}

static __always_inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_RELAXED);
}

static __always_inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

static __always_inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(addr + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

static __always_inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_xor(addr + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

static __always_inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (addr[BIT_WORD(nr)] >> (nr % BITS_PER_LONG)) & 1;
}

// test_bit whose read orders the caller's later accesses after it.
static __always_inline bool test_bit_acquire(unsigned long nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n(addr + BIT_WORD(nr), __ATOMIC_ACQUIRE) >> (nr % BITS_PER_LONG)) & 1;
}

static __always_inline void __set_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
}

static __always_inline void __clear_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
}

static __always_inline void __change_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] ^= BIT_MASK(nr);
}

static __always_inline bool __test_and_set_bit(unsigned long nr, unsigned long *addr)
{
	bool old = test_bit(nr, addr);
	__set_bit(nr, addr);
	return old;
}

static __always_inline bool __test_and_clear_bit(unsigned long nr, unsigned long *addr)
{
	bool old = test_bit(nr, addr);
	__clear_bit(nr, addr);
	return old;
}
