// Reciprocals for dividing by a divisor that is fixed once and used often.
#include <vorna/math.h>
#include <vorna/math64.h>
#include <vorna/panic.h>

namespace {

// Bit length: the smallest l with 2^l > x.
inline u32 fls32(u32 x) { return x ? 32 - __builtin_clz(x) : 0; }

}

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	u32 l = fls32(d - 1);	// 2^l is the smallest power of two >= d
	u64 m = div_u64((1ULL << 32) * ((1ULL << l) - d), d) + 1;

	R.m = static_cast<u32>(m);
	R.sh1 = static_cast<u8>(l < 1 ? l : 1);
	R.sh2 = static_cast<u8>(l > 1 ? l - 1 : 0);
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R = {};
	u32 l = fls32(d - 1);

	// 2^(32 + l) would not fit 64 bits; callers treat such divisors themselves.
	if (l == 32) {
		WARN(1, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d, __func__);
		R.exp = 32;
		return R;
	}

	u64 mlow = div_u64(1ULL << (32 + l), d);
	u64 mhigh = div_u64((1ULL << (32 + l)) + (1ULL << (32 + l - prec)), d);
	u32 post_shift = l;

	while (post_shift > 0) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
		post_shift--;
	}
	R.m = static_cast<u32>(mhigh);
	R.sh = static_cast<u8>(post_shift);
	R.exp = static_cast<u8>(l);
	R.is_wide_m = mhigh > 0xffffffffULL;
	return R;
}
