// Population counts in software, with shifts, masks and additions only: the
// processor has neither a count instruction nor a fast multiply to lean on.
#include <vorna/bitmap.h>
#include <vorna/panic.h>

unsigned int __sw_hweight32(unsigned int w)
{
	w -= (w >> 1) & 0x55555555;
	w = (w & 0x33333333) + ((w >> 2) & 0x33333333);
	w = (w + (w >> 4)) & 0x0f0f0f0f;
	w += w >> 8;
	w += w >> 16;
	return w & 0xff;
}

// The masks keep only the low 16 (8) bits, so the rest of w is ignored.
unsigned int __sw_hweight16(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x5555);

	res = (res & 0x3333) + ((res >> 2) & 0x3333);
	res = (res + (res >> 4)) & 0x0f0f;
	return (res + (res >> 8)) & 0xff;
}

unsigned int __sw_hweight8(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x55);

	res = (res & 0x33) + ((res >> 2) & 0x33);
	return (res + (res >> 4)) & 0x0f;
}

unsigned long __sw_hweight64(u64 w)
{
	return __sw_hweight32(static_cast<unsigned int>(w >> 32)) +
	       __sw_hweight32(static_cast<unsigned int>(w));
}

size_t memweight(const void *ptr, size_t bytes)
{
	const unsigned char *bitmap = static_cast<const unsigned char *>(ptr);
	size_t ret = 0;

	for (; bytes > 0 && reinterpret_cast<uintptr_t>(bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	size_t longs = bytes / sizeof(long);
	if (longs) {
		// The bitmap weight counts in an int-sized number of bits.
		BUG_ON(longs >= 0x7fffffffU / BITS_PER_LONG);
		ret += bitmap_weight(reinterpret_cast<const unsigned long *>(bitmap),
				     static_cast<unsigned int>(longs * BITS_PER_LONG));
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}

	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);
	return ret;
}
