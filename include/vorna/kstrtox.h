// Strict text-to-number conversions, and the digit loop the other parsers share.
#pragma once

#include <vorna/types.h>

// Set in the digit count of _parse_integer_limit when the value overflowed.
constexpr unsigned int KSTRTOX_OVERFLOW = 1u << 31;

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, u64 *p, size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, u64 *p);

int kstrtoull(const char *s, unsigned int base, u64 *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
