// Strict text-to-number conversions: the whole text or nothing, and no silent
// truncation. Every number user space writes into the kernel goes through here.
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/uaccess.h>

// Characters that are no digit give a value no base accepts, so that a caller's
// base above 16 cannot carry the loop past the end of the text.
static unsigned int digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return static_cast<unsigned int>(c - '0');
	if (c >= 'a' && c <= 'f')
		return static_cast<unsigned int>(c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return static_cast<unsigned int>(c - 'A' + 10);
	return ~0u;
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

int kstrtoll(const char *s, unsigned int base, s64 *res)
{
	u64 tmp;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// -tmp is representable only up to a magnitude of 2^63.
		if (static_cast<s64>(-tmp) > 0)
			return -ERANGE;
		*res = static_cast<s64>(-tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if (static_cast<s64>(tmp) < 0)
			return -ERANGE;
		*res = static_cast<s64>(tmp);
	}
	return 0;
}

namespace {

// The narrower forms: parse at full width, then refuse what the destination cannot hold.
template <typename T>
int kstrtou(const char *s, unsigned int base, T *res)
{
	u64 v;
	int rv = kstrtoull(s, base, &v);

	if (rv < 0)
		return rv;
	if (v != static_cast<T>(v))
		return -ERANGE;
	*res = static_cast<T>(v);
	return 0;
}

template <typename T>
int kstrtos(const char *s, unsigned int base, T *res)
{
	s64 v;
	int rv = kstrtoll(s, base, &v);

	if (rv < 0)
		return rv;
	if (v != static_cast<T>(v))
		return -ERANGE;
	*res = static_cast<T>(v);
	return 0;
}

} // namespace

int _kstrtoul(const char *s, unsigned int base, unsigned long *res) { return kstrtou(s, base, res); }
int _kstrtol(const char *s, unsigned int base, long *res) { return kstrtos(s, base, res); }
int kstrtouint(const char *s, unsigned int base, unsigned int *res) { return kstrtou(s, base, res); }
int kstrtoint(const char *s, unsigned int base, int *res) { return kstrtos(s, base, res); }
int kstrtou16(const char *s, unsigned int base, u16 *res) { return kstrtou(s, base, res); }
int kstrtos16(const char *s, unsigned int base, s16 *res) { return kstrtos(s, base, res); }
int kstrtou8(const char *s, unsigned int base, u8 *res) { return kstrtou(s, base, res); }
int kstrtos8(const char *s, unsigned int base, s8 *res) { return kstrtos(s, base, res); }

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	// Only the first letters decide, so "yes", "enable" and "off" all work.
	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case 'e': case 'E': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case 'd': case 'D': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		switch (s[1]) {
		case 'n': case 'N':
			*res = true;
			return 0;
		case 'f': case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

namespace {

// Copies at most LIMIT bytes of the user text, so that trailing garbage beyond the
// longest meaningful text (sign, the value in base 2, newline) is never looked at.
template <size_t LIMIT, typename... Args>
int from_user(const char __user *s, size_t count, int (*conv)(const char *, Args...), Args... args)
{
	char buf[LIMIT + 1];

	count = min(count, LIMIT);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return conv(buf, args...);
}

// A sign, one digit per bit, a newline.
template <typename T>
constexpr size_t user_limit = 1 + sizeof(T) * 8 + 1;

} // namespace

int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	return from_user<3>(s, count, kstrtobool, res);
}

#define KSTRTO_FROM_USER(name, conv, type)                                                        \
	int name(const char __user *s, size_t count, unsigned int base, type *res)                \
	{                                                                                         \
		return from_user<user_limit<type>>(s, count, conv, base, res);                    \
	}

KSTRTO_FROM_USER(kstrtoull_from_user, kstrtoull, u64)
KSTRTO_FROM_USER(kstrtoll_from_user, kstrtoll, s64)
KSTRTO_FROM_USER(kstrtoul_from_user, kstrtoul, unsigned long)
KSTRTO_FROM_USER(kstrtol_from_user, kstrtol, long)
KSTRTO_FROM_USER(kstrtouint_from_user, kstrtouint, unsigned int)
KSTRTO_FROM_USER(kstrtoint_from_user, kstrtoint, int)
KSTRTO_FROM_USER(kstrtou16_from_user, kstrtou16, u16)
KSTRTO_FROM_USER(kstrtos16_from_user, kstrtos16, s16)
KSTRTO_FROM_USER(kstrtou8_from_user, kstrtou8, u8)
KSTRTO_FROM_USER(kstrtos8_from_user, kstrtos8, s8)
