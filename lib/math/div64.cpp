// 64-bit division built on the processor's 32-by-32 divide. No '/' on a 64-bit
// value appears here: the compiler would turn it into a runtime-library call,
// and these routines are what such calls should rather use.
#include <vorna/compiler.h>
#include <vorna/math64.h>

namespace {

inline int fls32(u32 x) { return x ? 32 - __builtin_clz(x) : 0; }
inline int ilog2_64(u64 x) { return x ? 63 - __builtin_clzll(x) : -1; }

u64 abs64(s64 v) { return v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v); }

}

u32 __div64_32(u64 *n, u32 base)
{
	u32 high = static_cast<u32>(*n >> 32);
	u32 low = static_cast<u32>(*n);
	u32 q_high = 0, q_low = 0;

	// The high word by the hardware divide; what is left of it is below base.
	if (high >= base) {
		q_high = high / base;
		high -= q_high * base;
	}
	// Then one quotient bit per bit of the low word. rem stays below 2 * base,
	// so it needs 33 bits.
	u64 rem = high;
	for (int bit = 31; bit >= 0; bit--) {
		rem = (rem << 1) | ((low >> bit) & 1);
		q_low <<= 1;
		if (rem >= base) {
			rem -= base;
			q_low |= 1;
		}
	}
	*n = (static_cast<u64>(q_high) << 32) | q_low;
	return static_cast<u32>(rem);
}

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u32 d = divisor < 0 ? 0u - static_cast<u32>(divisor) : static_cast<u32>(divisor);
	u32 rem;
	u64 quotient = div_u64_rem(abs64(dividend), d, &rem);

	if (dividend < 0) {
		*remainder = -static_cast<s32>(rem);
		if (divisor > 0)
			quotient = 0 - quotient;
	} else {
		*remainder = static_cast<s32>(rem);
		if (divisor < 0)
			quotient = 0 - quotient;
	}
	return static_cast<s64>(quotient);
}

u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = static_cast<u32>(divisor >> 32);

	if (high == 0) {
		u32 rem;
		u64 quotient = div_u64_rem(dividend, static_cast<u32>(divisor), &rem);
		*remainder = rem;
		return quotient;
	}
	// Estimate from the top 32 bits of the divisor; after the decrement the
	// estimate is at most one too small.
	int n = fls32(high);
	u64 quotient = div_u64(dividend >> n, static_cast<u32>(divisor >> n));
	if (quotient != 0)
		quotient--;
	u64 rem = dividend - quotient * divisor;
	if (rem >= divisor) {
		quotient++;
		rem -= divisor;
	}
	*remainder = rem;
	return quotient;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	u64 rem;
	return div64_u64_rem(dividend, divisor, &rem);
}

s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 quotient = div64_u64(abs64(dividend), abs64(divisor));

	if ((dividend < 0) != (divisor < 0))
		quotient = 0 - quotient;
	return static_cast<s64>(quotient);
}

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 quotient = 0;

	while (dividend >= divisor) {
		// Keeps the compiler from folding the loop back into a division.
		OPTIMIZER_HIDE_VAR(dividend);
		dividend -= divisor;
		quotient++;
	}
	*remainder = dividend;
	return quotient;
}

u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	if (ilog2_64(a) + ilog2_64(b) <= 62)
		return div64_u64(a * b, c);

	// The 128-bit product n_hi:n_lo from four 32 x 32 partial products.
	u64 a_lo = static_cast<u32>(a), a_hi = a >> 32;
	u64 b_lo = static_cast<u32>(b), b_hi = b >> 32;
	u64 ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
	u64 mid = (ll >> 32) + static_cast<u32>(lh) + static_cast<u32>(hl);
	u64 n_lo = (mid << 32) | static_cast<u32>(ll);
	u64 n_hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);

	// Common factors of two may bring the division back to 64 bits.
	int s = __builtin_ctzll(c);
	if ((n_hi >> s) == 0) {
		u64 n = s ? (n_hi << (64 - s)) | (n_lo >> s) : n_lo;
		return div64_u64(n, c >> s);
	}
	if (n_hi >= c)
		return ~0ULL;

	// Long division: n_hi is the running remainder, always below c; a bit shifted
	// out of its top (carry) means the true value exceeds c.
	u64 quotient = 0;
	for (int bit = 63; bit >= 0; bit--) {
		bool carry = n_hi >> 63;
		n_hi = (n_hi << 1) | ((n_lo >> bit) & 1);
		quotient <<= 1;
		if (carry || n_hi >= c) {
			n_hi -= c;
			quotient |= 1;
		}
	}
	return quotient;
}
