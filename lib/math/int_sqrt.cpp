// Integer square roots, floor(sqrt(x)), digit by digit in base 4.
#include <vorna/math.h>

unsigned long int_sqrt(unsigned long x)
{
	if (x <= 1)
		return x;

	// The highest power of 4 not above x.
	int top = static_cast<int>(sizeof(x) * 8) - 1 - __builtin_clzl(x);
	unsigned long m = 1UL << (top & ~1);
	unsigned long y = 0;

	while (m != 0) {
		unsigned long b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

u32 int_sqrt64(u64 x)
{
	if (x <= 0xffffffffULL)
		return static_cast<u32>(int_sqrt(static_cast<unsigned long>(x)));

	int top = 63 - __builtin_clzll(x);
	u64 m = 1ULL << (top & ~1);
	u64 y = 0;

	while (m != 0) {
		u64 b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return static_cast<u32>(y);
}
