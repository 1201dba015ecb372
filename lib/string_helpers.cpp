// Text utilities shared by drivers, file systems and /sys handlers.
#include <vorna/cmdline.h>
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/hex.h>
#include <vorna/kernel.h>
#include <vorna/math64.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>

int string_get_size(u64 size, u64 blk_size, int units, char *buf, int len)
{
	static const char *const units_10[] = {"", "k", "M", "G", "T", "P", "E", "Z", "Y"};
	static const char *const units_2[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	int base = units & STRING_UNITS_MASK;
	unsigned int i = 0;
	u32 remainder = 0;
	char tmp[8];

	tmp[0] = '\0';
	if (blk_size == 0)
		size = 0;
	if (size != 0) {
		// Bring both factors below 2^32 so that their product fits; the dropped
		// remainders are below the precision printed.
		while (blk_size >> 32) {
			blk_size = div_u64(blk_size, divisor[base]);
			i++;
		}
		while (size >> 32) {
			size = div_u64(size, divisor[base]);
			i++;
		}
		size *= blk_size;
		while (size >= divisor[base]) {
			size = div_u64_rem(size, divisor[base], &remainder);
			i++;
		}

		// Fraction digits so that value and fraction show three significant digits.
		unsigned int j = size < 10 ? 2 : size < 100 ? 1 : 0;
		if (base == STRING_UNITS_2)
			remainder = (remainder * 1000) >> 10;
		remainder += rounding[j];
		// The carry may make the value 1000; it is not carried into the next unit.
		if (remainder >= 1000) {
			remainder -= 1000;
			size += 1;
		}
		if (j) {
			snprintf(tmp, sizeof(tmp), ".%03u", remainder);
			tmp[j + 1] = '\0';
		}
	}

	const char *unit = i < ARRAY_SIZE(units_2) ? units_str[base][i] : "UNK";
	return snprintf(buf, len, "%u%s%s%s%s", static_cast<u32>(size), tmp,
			(units & STRING_UNITS_NO_SPACE) ? "" : " ", unit,
			(units & STRING_UNITS_NO_BYTES) ? "" : "B");
}

namespace {

// The escape writers store only inside the buffer but always count, so that the
// final count tells the length the whole text needs. The count is an index, not a
// pointer: a pointer past the buffer's end (or moved from a null buffer) is not one
// the language lets us form.
struct out_cursor {
	char *dst;
	size_t size;
	size_t len;

	void put(char c)
	{
		if (len < size)
			dst[len] = c;
		len++;
	}
};

bool escape_space(u8 c, out_cursor &o)
{
	char to;

	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_special(u8 c, out_cursor &o)
{
	char to;

	switch (c) {
	case '"': to = '"'; break;
	case '\\': to = '\\'; break;
	case '\a': to = 'a'; break;
	case '\x1b': to = 'e'; break;
	default: return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_null(u8 c, out_cursor &o)
{
	if (c)
		return false;
	o.put('\\');
	o.put('0');
	return true;
}

void escape_octal(u8 c, out_cursor &o)
{
	o.put('\\');
	o.put(static_cast<char>('0' + ((c >> 6) & 7)));
	o.put(static_cast<char>('0' + ((c >> 3) & 7)));
	o.put(static_cast<char>('0' + (c & 7)));
}

void escape_hex(u8 c, out_cursor &o)
{
	o.put('\\');
	o.put('x');
	o.put(hex_asc[c >> 4]);
	o.put(hex_asc[c & 15]);
}

bool passes(u8 c, unsigned int flags)
{
	if ((flags & ESCAPE_NAP) && isascii(c) && isprint(c))
		return true;
	if ((flags & ESCAPE_NP) && isprint(c))
		return true;
	return (flags & ESCAPE_NA) && isascii(c);
}

}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	out_cursor o = {dst, osz, 0};
	bool is_dict = only && *only;
	bool is_append = flags & ESCAPE_APPEND;

	while (isz--) {
		u8 c = static_cast<u8>(*src++);
		bool in_dict = is_dict && strchr(only, c);

		// A NUL byte is in no set: strchr would find the set's own terminator.
		if (c == 0)
			in_dict = false;
		if (is_dict && !is_append && !in_dict) {
			o.put(static_cast<char>(c));
			continue;
		}
		if (!(is_append && in_dict) && passes(c, flags)) {
			o.put(static_cast<char>(c));
			continue;
		}
		if ((flags & ESCAPE_SPACE) && escape_space(c, o))
			continue;
		if ((flags & ESCAPE_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & ESCAPE_NULL) && escape_null(c, o))
			continue;
		if (flags & ESCAPE_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & ESCAPE_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put(static_cast<char>(c));
	}
	return static_cast<int>(o.len);
}

namespace {

bool isodigit(char c) { return c >= '0' && c <= '7'; }

bool unescape_space(char **src, char **dst)
{
	char c;

	switch (**src) {
	case 'n': c = '\n'; break;
	case 'r': c = '\r'; break;
	case 't': c = '\t'; break;
	case 'v': c = '\v'; break;
	case 'f': c = '\f'; break;
	default: return false;
	}
	*(*dst)++ = c;
	*src += 1;
	return true;
}

bool unescape_octal(char **src, char **dst)
{
	char *p = *src;

	if (!isodigit(*p))
		return false;
	u32 num = *p++ & 7;
	// At most three digits, and no further digit once the value reaches 32
	// (another would overflow a byte).
	while (num < 32 && isodigit(*p) && p - *src < 3)
		num = (num << 3) + (*p++ & 7);
	*(*dst)++ = static_cast<char>(num & 0xff);
	*src = p;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *src;

	if (*p++ != 'x')
		return false;
	int num = hex_to_bin(static_cast<u8>(*p));
	if (num < 0)
		return false;
	p++;
	int digit = hex_to_bin(static_cast<u8>(*p));
	if (digit >= 0) {
		p++;
		num = (num << 4) | digit;
	}
	*(*dst)++ = static_cast<char>(num);
	*src = p;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char c;

	switch (**src) {
	case '"': c = '"'; break;
	case '\\': c = '\\'; break;
	case 'a': c = '\a'; break;
	case 'e': c = '\x1b'; break;
	default: return false;
	}
	*(*dst)++ = c;
	*src += 1;
	return true;
}

}

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		size = SIZE_MAX;
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if ((flags & UNESCAPE_SPACE) && unescape_space(&src, &out))
				continue;
			if ((flags & UNESCAPE_OCTAL) && unescape_octal(&src, &out))
				continue;
			if ((flags & UNESCAPE_HEX) && unescape_hex(&src, &out))
				continue;
			if ((flags & UNESCAPE_SPECIAL) && unescape_special(&src, &out))
				continue;
			// No class took it: the backslash stays, and the next byte is copied.
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return static_cast<int>(out - dst);
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	// The characters that would let a string rewrite or confuse a log line.
	static const char esc[] = "\f\n\r\t\v\a\x1b\\\"";
	const unsigned int flags = ESCAPE_HEX;

	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	int dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	auto *dst = static_cast<char *>(kmalloc(static_cast<size_t>(dlen) + 1, gfp));
	if (!dst)
		return nullptr;
	WARN_ON(string_escape_mem(src, slen, dst, static_cast<size_t>(dlen), flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

char *kstrdup_quotable_cmdline(task_struct *task, gfp_t gfp)
{
	constexpr int BUF_SIZE = 4096;
	auto *buffer = static_cast<char *>(kmalloc(BUF_SIZE, GFP_KERNEL));

	if (!buffer)
		return nullptr;
	int res = get_cmdline(task, buffer, BUF_SIZE - 1);
	buffer[res] = '\0';

	// Arguments are separated by NULs: drop the trailing ones, join the rest with spaces.
	while (--res >= 0 && buffer[res] == '\0')
		;
	for (int i = 0; i <= res; i++)
		if (buffer[i] == '\0')
			buffer[i] = ' ';

	char *quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

char *kstrdup_quotable_file(file *file, gfp_t gfp)
{
	// A path and the " (deleted)" suffix.
	constexpr int BUF_SIZE = 4096 + 11;

	if (!file)
		return kstrdup("<unknown>", gfp);

	auto *temp = static_cast<char *>(kmalloc(BUF_SIZE, GFP_KERNEL));
	if (!temp)
		return kstrdup("<no_memory>", gfp);

	char *pathname = file_path(file, temp, BUF_SIZE);
	char *quoted = IS_ERR(pathname) ? kstrdup("<too_long>", gfp) : kstrdup_quotable(pathname, gfp);
	kfree(temp);
	return quoted;
}

char *kstrdup_and_replace(const char *src, char old, char n, gfp_t gfp)
{
	char *dst = kstrdup(src, gfp);

	if (!dst)
		return nullptr;
	return strreplace(dst, old, n);
}

char *strreplace(char *str, char old, char n)
{
	for (char *s = str; *s; s++)
		if (*s == old)
			*s = n;
	return str;
}

char *skip_spaces(const char *str)
{
	while (isspace(static_cast<u8>(*str)))
		str++;
	return const_cast<char *>(str);
}

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	char *end = s + size - 1;
	while (end >= s && isspace(static_cast<u8>(*end)))
		end--;
	*(end + 1) = '\0';
	return skip_spaces(s);
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		if (!array[index])
			break;
		if (sysfs_streq(array[index], str))
			return static_cast<int>(index);
	}
	return -EINVAL;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		if (!array[index])
			break;
		if (!strcmp(array[index], string))
			return static_cast<int>(index);
	}
	return -EINVAL;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset(static_cast<char *>(dest) + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

int parse_int_array(const char *buf, size_t count, int **array)
{
	int nints;

	// A first pass with room for none only counts.
	get_options(buf, 0, &nints);
	if (!nints)
		return -ENOENT;

	auto *ints = static_cast<int *>(kcalloc(static_cast<size_t>(nints) + 1, sizeof(int), GFP_KERNEL));
	if (!ints)
		return -ENOMEM;
	get_options(buf, nints + 1, ints);
	*array = ints;
	return 0;
}

int parse_int_array_user(const char __user *from, size_t count, int **array)
{
	char *buf = memdup_user_nul(from, count);

	if (IS_ERR(buf))
		return static_cast<int>(PTR_ERR(buf));
	int ret = parse_int_array(buf, count, array);
	kfree(buf);
	return ret;
}

void __fortify_report(u8 reason, size_t avail, size_t size)
{
	static const char *const names[] = {
		"strncpy", "strnlen", "strlen", "strscpy", "strlcat", "strcat", "strncat", "memset",
		"memcpy", "memmove", "memscan", "memcmp", "memchr", "memchr_inv", "kmemdup", "strcpy",
	};
	bool write = reason & 1;
	unsigned int func = reason >> 1;
	const char *name = func < ARRAY_SIZE(names) ? names[func] : "UNKNOWN";

	WARN(1, "%s: detected buffer overflow: %zu byte %s of buffer size %zu\n", name, size,
	     write ? "write" : "read", avail);
}

void __fortify_panic(u8 reason, size_t avail, size_t size)
{
	__fortify_report(reason, avail, size);
	BUG();
}

// Overflows of these kinds are found when the kernel is built; the calls only
// have to resolve.
void __read_overflow2_field(size_t avail, size_t wanted) {}
void __write_overflow_field(size_t avail, size_t wanted) {}
