// Best rational approximation under bounds on numerator and denominator, by
// continued fractions with a final semi-convergent.
#include <vorna/math.h>

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1, n1 = 1, d1 = 0;	// convergents p0/q0 and p1/q1

	while (d != 0) {
		unsigned long dp = d;
		unsigned long a = n / d;

		d = n % d;
		n = dp;

		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;

		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ~0UL;

			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1) {
				unsigned long tn = (max_numerator - n0) / n1;
				t = tn < t ? tn : t;
			}
			// The semi-convergent beats the last convergent when t is more than
			// half of a, or exactly half and the tail says so. The products are
			// taken in 64 bits: in 32 they could wrap and pick the wrong fraction.
			u64 t2 = 2 * static_cast<u64>(t);
			if (!d1 || t2 > a ||
			    (t2 == a && static_cast<u64>(d0) * dp > static_cast<u64>(d1) * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
