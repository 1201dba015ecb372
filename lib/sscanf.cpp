// Formatted input. The permissive parsers take the leading number, never fail,
// and wrap on overflow; callers that need errors use the strict kstrto* family.
#include <vorna/ctype.h>
#include <vorna/kstrtox.h>
#include <vorna/sscanf.h>

namespace {

// The unbounded entry points' character limit.
constexpr size_t NO_LIMIT = 0x7fffffff;

u64 simple_strntoull(const char *startp, char **endp, unsigned int base, size_t max_chars)
{
	const char *cp = _parse_integer_fixup_radix(startp, &base);
	size_t prefix = static_cast<size_t>(cp - startp);
	u64 result = 0;

	if (prefix < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix);
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		// The limit ends inside the prefix: nothing converted.
		cp = startp + max_chars;
	}
	if (endp)
		*endp = const_cast<char *>(cp);
	return result;
}

// The '-' counts against the limit like any other character.
s64 simple_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	if (*cp == '-' && max_chars > 0)
		return static_cast<s64>(-simple_strntoull(cp + 1, endp, base, max_chars - 1));
	return static_cast<s64>(simple_strntoull(cp, endp, base, max_chars));
}

// The scanner sits below the string helpers, which reach into the file and task
// layers; it keeps its own white-space skip so that it links on its own.
const char *skip_space(const char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

bool isodigit(char c)
{
	return c >= '0' && c <= '7';
}

// A field width: held in 16 bits, so that an absurd width turns non-positive and stops the scan.
s16 skip_atoi(const char **s)
{
	unsigned int i = 0;

	while (isdigit(**s))
		i = i * 10 + static_cast<unsigned int>(*((*s)++) - '0');
	return static_cast<s16>(i);
}

} // namespace

u64 simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, endp, base, NO_LIMIT);
}

unsigned long simple_strntoul(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	return static_cast<u32>(simple_strntoull(cp, endp, base, max_chars));
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoul(cp, endp, base, NO_LIMIT);
}

s64 simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoll(cp, endp, base, NO_LIMIT);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return static_cast<s32>(-static_cast<u32>(simple_strtoul(cp + 1, endp, base)));
	return static_cast<s32>(simple_strtoul(cp, endp, base));
}

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		// White space in the format matches any amount of it in the input, even none.
		if (isspace(*fmt)) {
			fmt = skip_space(++fmt);
			str = skip_space(str);
		}

		// Anything other than a conversion must match exactly.
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		// A suppressed field: skip it in both texts, up to the next white space.
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				// Suppressed sets are not supported: the format is invalid.
				if (*fmt == '[')
					return num;
				fmt++;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		s16 field_width = -1;
		if (isdigit(*fmt)) {
			field_width = skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		char qualifier = 0;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = static_cast<int>(str - buf);
			++fmt;
			continue;
		}

		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 32767;
			str = skip_space(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			bool set[256] = {};
			unsigned int len = 0;
			bool negate = *fmt == '^';

			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			// No ranges, and ']' cannot be a member: the set ends at the first ']'.
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set[static_cast<u8>(*fmt)] = true;
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (bool &member : set)
					member = !member;
				set[0] = false;
			}
			if (!set[static_cast<u8>(*str)])
				return num;
			while (set[static_cast<u8>(*str)] && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		// An integer conversion: the field starts after white space.
		str = skip_space(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = str[1];
		}
		if (!digit || (base == 16 && !isxdigit(digit)) || (base == 8 && !isodigit(digit)) ||
		    ((base == 10 || base == 0) && !isdigit(digit)))
			break;

		size_t limit = field_width > 0 ? static_cast<size_t>(field_width) : NO_LIMIT;
		char *next;
		u64 val;
		if (is_sign)
			val = static_cast<u64>(simple_strntoll(str, &next, base, limit));
		else
			val = simple_strntoull(str, &next, base, limit);

		switch (qualifier) {
		case 'H':
			*va_arg(args, unsigned char *) = static_cast<unsigned char>(val);
			break;
		case 'h':
			*va_arg(args, unsigned short *) = static_cast<unsigned short>(val);
			break;
		case 'l':
			*va_arg(args, unsigned long *) = static_cast<unsigned long>(val);
			break;
		case 'L':
			*va_arg(args, unsigned long long *) = val;
			break;
		case 'z':
			*va_arg(args, size_t *) = static_cast<size_t>(val);
			break;
		default:
			*va_arg(args, unsigned int *) = static_cast<unsigned int>(val);
			break;
		}
		num++;
		str = next;
	}

	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
