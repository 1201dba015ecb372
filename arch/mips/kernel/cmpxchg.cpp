// Byte and half-word atomics on the containing 32-bit word.
#include <arch/cmpxchg.h>
#include <vorna/compiler.h>
#include <vorna/panic.h>

namespace {

struct lane {
	volatile u32 *word;
	u32 mask;	// the value's bits, unshifted
	unsigned int shift;	// bit position of the value in its word (big-endian lanes)
};

// A misaligned value would straddle two words or shift out of its own: the
// word-wide exchange would then rewrite neighbouring bytes, so it is a bug.
lane lane_of(volatile void *ptr, unsigned int size)
{
	uintptr_t addr = reinterpret_cast<uintptr_t>(ptr);

	BUG_ON(size != 1 && size != 2);
	BUG_ON(addr & (size - 1));
	return {
		reinterpret_cast<volatile u32 *>(addr & ~uintptr_t(3)),
		0xffffffffu >> ((4 - size) * 8),
		static_cast<unsigned int>(((addr & 3) ^ (4 - size)) * 8),
	};
}

// One load-linked/store-conditional pass: stores n when the word still holds
// *expected, otherwise leaves the word's current value in *expected.
inline bool word_cmpxchg(volatile u32 *word, u32 *expected, u32 n)
{
	return __atomic_compare_exchange_n(const_cast<u32 *>(word), expected, n, false,
					   __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

}

unsigned long __xchg_small(volatile void *ptr, unsigned long val, unsigned int size)
{
	lane l = lane_of(ptr, size);
	u32 mask = l.mask << l.shift;
	u32 load = __atomic_load_n(const_cast<u32 *>(l.word), __ATOMIC_RELAXED);

	val &= l.mask;
	while (!word_cmpxchg(l.word, &load, (load & ~mask) | (static_cast<u32>(val) << l.shift)))
		;
	return (load & mask) >> l.shift;
}

unsigned long __cmpxchg_small(volatile void *ptr, unsigned long old, unsigned long new_val,
			      unsigned int size)
{
	lane l = lane_of(ptr, size);
	u32 mask = l.mask << l.shift;
	u32 load = __atomic_load_n(const_cast<u32 *>(l.word), __ATOMIC_RELAXED);

	old &= l.mask;
	new_val &= l.mask;
	for (;;) {
		u32 found = (load & mask) >> l.shift;
		if (found != old)
			return found;
		// A change elsewhere in the word only makes the exchange go round again.
		u32 expected = (load & ~mask) | (static_cast<u32>(old) << l.shift);
		if (word_cmpxchg(l.word, &expected, (load & ~mask) | (static_cast<u32>(new_val) << l.shift)))
			return old;
		load = expected;
	}
}
