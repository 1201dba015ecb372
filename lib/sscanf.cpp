// Formatted input. The permissive parsers take the leading number, never fail,
// and wrap on overflow; callers that need errors use the strict kstrto* family.
#include <vorna/kstrtox.h>
#include <vorna/sscanf.h>

static u64 simple_strntoull(const char *startp, char **endp, unsigned int base, size_t max_chars)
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

u64 simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, endp, base, 0x7fffffff);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return static_cast<u32>(simple_strtoull(cp, endp, base));
}
