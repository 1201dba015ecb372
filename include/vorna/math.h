// Integer arithmetic: common divisors and multiples, powers, square roots,
// fixed-point logarithms, division by invariant divisors and best rational
// approximations.
#pragma once

#include <vorna/types.h>

unsigned long gcd(unsigned long a, unsigned long b);
unsigned long lcm(unsigned long a, unsigned long b);
unsigned long lcm_not_zero(unsigned long a, unsigned long b);

u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
u32 int_sqrt64(u64 x);

// log2 and log10 of value, as fixed-point numbers with 24 fraction bits.
unsigned int intlog2(u32 value);
unsigned int intlog10(u32 value);

// Division of a 32-bit a by d through a precomputed reciprocal.
struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

// For dividends known to have at most prec significant bits.
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

reciprocal_value reciprocal_value(u32 d);
reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = static_cast<u32>((static_cast<u64>(a) * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

// The fraction closest to given_numerator / given_denominator whose terms stay
// within the maxima.
void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);
