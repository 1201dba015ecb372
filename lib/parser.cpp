// Option pattern matching. Matching only delimits the arguments; converting
// them is the caller's choice of match_int and its kin.
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/kstrtox.h>
#include <vorna/parser.h>
#include <vorna/slab.h>
#include <vorna/sscanf.h>
#include <vorna/string.h>

namespace {

// A span this long cannot be a number any parser here accepts.
constexpr size_t NUMBER_BUF_LEN = 24;

bool match_one(char *s, const char *p, match_substring args[])
{
	int argc = 0;

	if (!p)
		return true;

	for (;;) {
		const char *meta = strchr(p, '%');
		if (!meta)
			return strcmp(p, s) == 0;

		size_t lit = static_cast<size_t>(meta - p);
		if (strncmp(p, s, lit))
			return false;
		s += lit;
		p = meta + 1;

		long len = -1;
		if (isdigit(*p)) {
			len = static_cast<long>(simple_strtoul(p, const_cast<char **>(&p), 10));
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;

		match_substring *arg = &args[argc];
		arg->from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			if (len < 0 || static_cast<size_t>(len) > str_len)
				len = static_cast<long>(str_len);
			arg->to = s + len;
			break;
		}
		case 'd':
			simple_strtol(s, &arg->to, 0);
			if (arg->to == arg->from)
				return false;
			break;
		case 'u':
			simple_strtoul(s, &arg->to, 0);
			if (arg->to == arg->from)
				return false;
			break;
		case 'o':
			simple_strtoul(s, &arg->to, 8);
			if (arg->to == arg->from)
				return false;
			break;
		case 'x':
			simple_strtoul(s, &arg->to, 16);
			if (arg->to == arg->from)
				return false;
			break;
		default:
			return false;
		}
		s = arg->to;
		argc++;
	}
}

int match_number(match_substring *s, int *result, unsigned int base)
{
	char buf[NUMBER_BUF_LEN];
	char *endp;

	if (match_strlcpy(buf, s, sizeof(buf)) >= sizeof(buf))
		return -ERANGE;
	long val = simple_strtol(buf, &endp, base);
	if (endp == buf)
		return -EINVAL;
	*result = static_cast<int>(val);
	return 0;
}

} // namespace

int match_token(char *s, const match_table_entry table[], match_substring args[])
{
	const match_table_entry *p;

	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

int match_int(match_substring *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(match_substring *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(match_substring *s, int *result)
{
	return match_number(s, result, 16);
}

int match_uint(match_substring *s, unsigned int *result)
{
	char buf[NUMBER_BUF_LEN];

	if (match_strlcpy(buf, s, sizeof(buf)) >= sizeof(buf))
		return -ERANGE;
	return kstrtouint(buf, 10, result);
}

int match_u64(match_substring *s, u64 *result)
{
	char buf[NUMBER_BUF_LEN];

	if (match_strlcpy(buf, s, sizeof(buf)) >= sizeof(buf))
		return -ERANGE;
	return kstrtoull(buf, 0, result);
}

bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			// Remember where to resume: after the '*' in the pattern, and the
			// text position this attempt started from.
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}

	if (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const match_substring *src, size_t size)
{
	size_t ret = static_cast<size_t>(src->to - src->from);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const match_substring *s)
{
	return kstrndup(s->from, static_cast<size_t>(s->to - s->from), GFP_KERNEL);
}
