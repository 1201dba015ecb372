// Strict text-to-number conversions, and the digit loop the other parsers share.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// Set in the digit count of _parse_integer_limit when the value overflowed.
constexpr unsigned int KSTRTOX_OVERFLOW = 1u << 31;

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, u64 *p, size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, u64 *p);

// The whole text or nothing: one trailing newline is allowed; 0, -EINVAL or
// -ERANGE, and the result is written only on success.
int kstrtoull(const char *s, unsigned int base, u64 *res);
int kstrtoll(const char *s, unsigned int base, s64 *res);
int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
int _kstrtol(const char *s, unsigned int base, long *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtou16(const char *s, unsigned int base, u16 *res);
int kstrtos16(const char *s, unsigned int base, s16 *res);
int kstrtou8(const char *s, unsigned int base, u8 *res);
int kstrtos8(const char *s, unsigned int base, s8 *res);
int kstrtobool(const char *s, bool *res);

static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

// The same over a bounded prefix of a user buffer; -EFAULT when it cannot be read.
int kstrtobool_from_user(const char __user *s, size_t count, bool *res);
int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, u64 *res);
int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, s64 *res);
int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);
