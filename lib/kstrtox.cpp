// Strict text-to-number conversions: the whole text or nothing, and no silent
// truncation. Only the unsigned forms are here so far.
#include <vorna/errno.h>
#include <vorna/kstrtox.h>

static unsigned int digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return static_cast<unsigned int>(c - '0');
	if (c >= 'a' && c <= 'f')
		return static_cast<unsigned int>(c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return static_cast<unsigned int>(c - 'A' + 10);
	return 16;
}

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if ((s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16)
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	return s;
}

unsigned int _parse_integer_limit(const char *s, unsigned int base, u64 *p, size_t max_chars)
{
	u64 res = 0;
	unsigned int rv = 0;

	for (; max_chars; max_chars--, s++) {
		unsigned int v = digit_value(*s);
		if (v >= base)
			break;
		// Below 2^60 no base up to 16 can overflow; only then is the division worth it.
		if ((res & (~0ull << 60)) && res > (~0ull - v) / base)
			rv |= KSTRTOX_OVERFLOW;
		res = res * base + v;
		rv++;
	}
	*p = res;
	return rv;
}

unsigned int _parse_integer(const char *s, unsigned int base, u64 *p)
{
	return _parse_integer_limit(s, base, p, 0x7fffffff);
}

static int _kstrtoull(const char *s, unsigned int base, u64 *res)
{
	u64 v;

	s = _parse_integer_fixup_radix(s, &base);
	unsigned int rv = _parse_integer(s, base, &v);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = v;
	return 0;
}

int kstrtoull(const char *s, unsigned int base, u64 *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	u64 v;
	int rv = kstrtoull(s, base, &v);

	if (rv < 0)
		return rv;
	if (v > 0xffffffffu)
		return -ERANGE;
	*res = static_cast<unsigned int>(v);
	return 0;
}
