// 64-bit division for a processor that divides only 32 by 32 bits. Quotients
// are truncated towards zero; a zero divisor is the caller's error.
#pragma once

#include <vorna/types.h>

// The step the other forms are built from: divides *n by base in place and
// returns the remainder.
u32 __div64_32(u64 *n, u32 base);

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = __div64_32(&dividend, divisor);
	return dividend;
}

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

// The remainder takes the dividend's sign.
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

u64 div64_u64(u64 dividend, u64 divisor);
u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
s64 div64_s64(s64 dividend, s64 divisor);

// By repeated subtraction: for quotients known to be small.
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);

// floor(a * b / c) over the full 128-bit product; all ones when it does not fit.
u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);
