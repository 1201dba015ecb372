// Greatest common divisor by the binary method: shifts and subtractions only.
#include <vorna/math.h>

namespace {

inline unsigned long lowest_bit(unsigned long x) { return x & (0 - x); }
inline int ctz(unsigned long x) { return __builtin_ctzl(x); }

}

unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;

	if (!a || !b)
		return r;

	// The answer's factor of two is the lowest set bit of a | b; strip the
	// twos from both and work on odd numbers.
	b >>= ctz(b);
	if (b == 1)
		return lowest_bit(r);
	for (;;) {
		a >>= ctz(a);
		if (a == 1)
			return lowest_bit(r);
		if (a == b)
			return a << ctz(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}
