// Integer powers, modulo 2^64.
#include <vorna/math.h>

u64 int_pow(u64 base, unsigned int exp)
{
	u64 result = 1;

	// Square and multiply over the exponent's bits, lowest first.
	while (exp) {
		if (exp & 1)
			result *= base;
		exp >>= 1;
		base *= base;
	}
	return result;
}
