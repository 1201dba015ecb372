// Small parsers for the kernel command line, option strings and argument vectors.
#include <vorna/cmdline.h>
#include <vorna/ctype.h>
#include <vorna/kernel.h>
#include <vorna/slab.h>
#include <vorna/sscanf.h>
#include <vorna/string.h>

namespace {

// The longest command text argv_split copies.
constexpr size_t ARGV_MAX_TEXT = 8388607;

// Stores a, a+1, ..., b-1 for the range at *str (which points at its '-'), at most n
// of them; returns b - a, the count the range adds before its upper bound. The
// position is left at the upper bound, which the caller reads as a plain number.
s64 get_range(char **str, int *pint, int n)
{
	(*str)++;
	long upper_range = simple_strtol(*str, nullptr, 0);
	s64 inc_counter = static_cast<s64>(upper_range) - *pint;

	for (s64 x = *pint; n && x < upper_range; x++, n--)
		*pint++ = static_cast<int>(x);
	return inc_counter;
}

// Kept here rather than taken from the string helpers, which themselves build
// on these parsers.
char *skip_space(char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

} // namespace

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !*cur)
		return 0;
	if (*cur == '-')
		value = static_cast<int>(-simple_strtoull(++cur, str, 0));
	else
		value = static_cast<int>(simple_strtoull(cur, str, 0));
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

char *get_options(const char *str, int nints, int *ints)
{
	bool validate = nints == 0;
	// Wide, so that counting a huge range cannot overflow.
	s64 i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;
		int res = get_option(const_cast<char **>(&str), pint);

		if (res == 0)
			break;
		if (res == 3) {
			int n = validate ? 0 : static_cast<int>(nints - i);
			s64 range_nums = get_range(const_cast<char **>(&str), pint, n);

			if (range_nums < 0)
				break;
			// The upper bound is read again as the next number.
			i += range_nums - 1;
		}
		i++;
		if (res == 1)
			break;
	}
	// A range cut short by the capacity must not claim values that were never
	// stored: a caller walks ints[1..ints[0]].
	if (!validate && nints > 0 && i > nints)
		i = nints;
	ints[0] = static_cast<int>(min<s64>(i - 1, 0x7fffffff));
	return const_cast<char *>(str);
}

u64 memparse(const char *ptr, char **retptr)
{
	char *endptr;
	u64 ret = simple_strtoull(ptr, &endptr, 0);
	unsigned int shift = 0;

	switch (*endptr) {
	case 'E': case 'e':
		shift = 60;
		break;
	case 'P': case 'p':
		shift = 50;
		break;
	case 'T': case 't':
		shift = 40;
		break;
	case 'G': case 'g':
		shift = 30;
		break;
	case 'M': case 'm':
		shift = 20;
		break;
	case 'K': case 'k':
		shift = 10;
		break;
	}
	if (shift) {
		ret <<= shift;
		endptr++;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		// An '=' as the first character is part of the name.
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		// The quotes around a value are not part of it.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_space(args);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = kstrndup(str, ARGV_MAX_TEXT, gfp);

	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	// One hidden slot before the vector keeps the copy the words live in.
	auto **argv = static_cast<char **>(kmalloc_array(static_cast<size_t>(argc) + 2, sizeof(char *), gfp));
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	char **argv_ret = ++argv;
	bool was_space = true;
	for (; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

void argv_free(char **argv)
{
	if (!argv)
		return;
	argv--;
	kfree(argv[0]);
	kfree(argv);
}
