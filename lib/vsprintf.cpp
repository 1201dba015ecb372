// Formatted output: the printf engine behind every kernel message and every
// generated text file.
//
// Every writer takes the current position and the limit `end`, stores a character
// only below `end` and always advances, so that a caller learns the length the
// complete output would have had even when its buffer was too small.
#include <vorna/ctype.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

constexpr size_t SIZE_LIMIT = 0x7fffffff;

// One row per character: the decoder needs a single lookup per format character.
struct conversion {
	u8 state = 0;
	u8 size = 0;	// non-zero for a length modifier
	u8 extra = 0;	// length modifiers: the size when doubled; conversions: flags
	u8 base = 0;
};

struct conversion_table {
	conversion row[256];

	constexpr void set(unsigned char c, conversion v) { row[c] = v; }

	constexpr conversion_table()
	{
		set('h', {0, 2, 1, 0});
		set('H', {0, 1, 0, 0});
		set('l', {0, sizeof(long), 8, 0});
		set('L', {0, 8, 0, 0});
		set('z', {0, sizeof(size_t), 0, 0});
		set('t', {0, sizeof(ptrdiff_t), 0, 0});
		set('c', {FMT_CHAR, 0, 0, 0});
		set('s', {FMT_STRING, 0, 0, 0});
		set('p', {FMT_POINTER, 0, 0, 0});
		set('%', {FMT_PERCENT, 0, 0, 0});
		set('d', {FMT_NUMBER, 0, FMT_SIGNED, 10});
		set('i', {FMT_NUMBER, 0, FMT_SIGNED, 10});
		set('u', {FMT_NUMBER, 0, 0, 10});
		set('o', {FMT_NUMBER, 0, 0, 8});
		set('x', {FMT_NUMBER, 0, FMT_LOWER, 16});
		set('X', {FMT_NUMBER, 0, 0, 16});
	}
};

constexpr conversion_table conversions;

constexpr char hex_asc_upper[] = "0123456789ABCDEF";

// The 100 two-digit pairs, low digit first: digits are produced last-first.
struct decimal_pairs {
	char c[200];

	constexpr decimal_pairs() : c()
	{
		for (int i = 0; i < 100; i++) {
			c[2 * i] = static_cast<char>('0' + i % 10);
			c[2 * i + 1] = static_cast<char>('0' + i / 10);
		}
	}
};

constexpr decimal_pairs dec_pairs;

__always_inline char *put_pair(char *buf, u32 r)
{
	memcpy(buf, &dec_pairs.c[2 * r], 2);
	return buf + 2;
}

// Digits of r < 10^8 in reverse order without leading zeros; division by 100
// is done by multiplying with its scaled reciprocal.
char *put_dec_trunc8(char *buf, u32 r)
{
	u32 q;

	while (r >= 10000) {
		q = static_cast<u32>((static_cast<u64>(r) * 42949673) >> 32);
		buf = put_pair(buf, r - 100 * q);
		r = q;
	}
	while (r >= 100) {
		q = (r * 5243) >> 19;
		buf = put_pair(buf, r - 100 * q);
		r = q;
	}
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

// Writes the four digits of x mod 10000 (reversed) and returns x / 10000;
// exact for the x that put_dec passes (below 1.12e9).
u32 put_dec_helper4(char *buf, u32 x)
{
	u32 q = static_cast<u32>((static_cast<u64>(x) * 879609303) >> 43);
	u32 r = x - q * 10000;
	u32 h = (r * 5243) >> 19;

	put_pair(buf, r - 100 * h);
	put_pair(buf + 2, h);
	return q;
}

// Decimal digits of n in reverse order. There is no 64-bit divide on this
// processor: n is taken as four 16-bit limbs and written in base 10000, with
// 2^16 = 6 5536, 2^32 = 42 9496 7296 and 2^48 = 281 4749 7671 0656.
char *put_dec(char *buf, u64 n)
{
	u32 d3, d2, d1, q;

	if (n < 100000000)
		return put_dec_trunc8(buf, static_cast<u32>(n));

	d1 = static_cast<u32>(n) >> 16;
	d2 = static_cast<u32>(n >> 32) & 0xffff;
	d3 = static_cast<u32>(n >> 48);

	q = 656 * d3 + 7296 * d2 + 5536 * d1 + (static_cast<u32>(n) & 0xffff);
	q = put_dec_helper4(buf, q);
	q += 7671 * d3 + 9496 * d2 + 6 * d1;
	q = put_dec_helper4(buf + 4, q);
	q += 4749 * d3 + 42 * d2;
	q = put_dec_helper4(buf + 8, q);
	q += 281 * d3;
	buf += 12;
	if (q)
		return put_dec_trunc8(buf, q);
	while (buf[-1] == '0')
		--buf;
	return buf;
}

__always_inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

// n copies of c (none when n <= 0), as far as they fit.
char *fill(char *buf, char *end, char c, int n)
{
	if (n <= 0)
		return buf;
	if (buf < end)
		memset(buf, c, min(static_cast<size_t>(n), static_cast<size_t>(end - buf)));
	return buf + n;
}

int clamp_width(int width)
{
	if (width > FORMAT_MAX_WIDTH || width < -FORMAT_MAX_WIDTH) {
		WARN_ONCE(1, "field width %d out of range", width);
		return clamp(width, -FORMAT_MAX_WIDTH, FORMAT_MAX_WIDTH);
	}
	return width;
}

// A decimal number as written; there is no overflow check, so an absurdly
// long one wraps (and is then range-checked like any other).
int read_digits(const char **s)
{
	u32 v = 0;

	while (isdigit(**s))
		v = v * 10 + static_cast<u32>(*(*s)++ - '0');
	return static_cast<int>(v);
}

char *string_nocheck(char *buf, char *end, const char *s, format_spec spec)
{
	// Precision -1 (none) becomes a limit no string reaches.
	size_t lim = static_cast<unsigned int>(static_cast<int>(spec.precision));
	size_t room = buf < end ? static_cast<size_t>(end - buf) : 0;
	size_t m = min(lim, room);
	size_t n = 0;

	while (n < m && s[n]) {
		buf[n] = s[n];
		n++;
	}
	if (n == m)
		while (n < lim && s[n])
			n++;
	return widen_string(buf + n, static_cast<int>(n), end, spec);
}

}

void set_precision(format_spec *spec, int prec)
{
	if (prec > FORMAT_MAX_PRECISION) {
		WARN_ONCE(1, "precision %d too large", prec);
		prec = FORMAT_MAX_PRECISION;
	}
	spec->precision = static_cast<s16>(prec < 0 ? 0 : prec);
}

format_cursor format_decode(format_cursor fmt, format_spec *spec)
{
	const char *s = fmt.str;
	const conversion *row;
	u8 size = 4;

	if (fmt.state == FMT_WIDTH_ARG) {
		// The caller has just stored the width argument.
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= FMT_LEFT;
		}
		goto precision;
	}
	if (fmt.state == FMT_PRECISION_ARG) {
		if (spec->precision < 0)
			spec->precision = 0;
		goto length;
	}

	while (*s && *s != '%')
		s++;
	if (s != fmt.str || !*s)
		return {s, FMT_LITERAL, 0};

	spec->flags = 0;
	for (;;) {
		switch (*++s) {
		case '-': spec->flags |= FMT_LEFT; continue;
		case '+': spec->flags |= FMT_PLUS; continue;
		case ' ': spec->flags |= FMT_SPACE; continue;
		case '#': spec->flags |= FMT_ALT; continue;
		case '0': spec->flags |= FMT_ZEROPAD; continue;
		}
		break;
	}

	spec->field_width = -1;
	if (isdigit(*s))
		spec->field_width = clamp_width(read_digits(&s));
	else if (*s == '*')
		return {s + 1, FMT_WIDTH_ARG, 0};

precision:
	spec->precision = -1;
	if (*s == '.') {
		s++;
		if (isdigit(*s))
			set_precision(spec, read_digits(&s));
		else if (*s == '*')
			return {s + 1, FMT_PRECISION_ARG, 0};
	}

length:
	spec->base = 10;
	row = &conversions.row[static_cast<u8>(*s)];
	if (row->size) {
		size = row->size;
		if (row->extra && s[1] == s[0]) {
			size = row->extra;
			s++;
		}
		s++;
		row = &conversions.row[static_cast<u8>(*s)];
	}

	if (!row->state) {
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *s);
		return {s, FMT_INVALID, size};
	}
	if (row->base)
		spec->base = row->base;
	spec->flags |= row->extra;
	return {s + 1, row->state, size};
}

char *number(char *buf, char *end, u64 num, format_spec spec)
{
	char tmp[3 * sizeof(num)] __aligned(2);
	char sign = 0;
	char locase = static_cast<char>(spec.flags & FMT_LOWER);
	bool need_pfx = (spec.flags & FMT_ALT) && spec.base != 10;
	bool nonzero = num != 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & FMT_LEFT)
		spec.flags &= static_cast<u8>(~FMT_ZEROPAD);
	if (spec.flags & FMT_SIGNED) {
		if (static_cast<s64>(num) < 0) {
			sign = '-';
			num = -num;
			field_width--;
		} else if (spec.flags & FMT_PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & FMT_SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (nonzero)
			field_width--;
	}

	if (num < spec.base) {
		tmp[0] = hex_asc_upper[num] | locase;
		i = 1;
	} else if (spec.base == 16) {
		for (i = 0; num; num >>= 4)
			tmp[i++] = hex_asc_upper[num & 15] | locase;
	} else if (spec.base == 8) {
		for (i = 0; num; num >>= 3)
			tmp[i++] = static_cast<char>('0' + (num & 7));
	} else {
		i = static_cast<int>(put_dec(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (FMT_ZEROPAD | FMT_LEFT)) && field_width > 0) {
		buf = fill(buf, end, ' ', field_width);
		field_width = 0;
	}
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || nonzero)
			buf = put_char(buf, end, '0');
		if (spec.base == 16)
			buf = put_char(buf, end, 'X' | locase);
	}
	if (!(spec.flags & FMT_LEFT) && field_width > 0) {
		buf = fill(buf, end, spec.flags & FMT_ZEROPAD ? '0' : ' ', field_width);
		field_width = 0;
	}
	buf = fill(buf, end, '0', precision - i);
	if (buf < end && end - buf >= i) {
		while (--i >= 0)
			*buf++ = tmp[i];
	} else {
		while (--i >= 0)
			buf = put_char(buf, end, tmp[i]);
	}
	return fill(buf, end, ' ', field_width);
}

char *special_hex_number(char *buf, char *end, u64 num, int size)
{
	format_spec spec = {
		.flags = FMT_ZEROPAD | FMT_LOWER | FMT_ALT,
		.base = 16,
		.precision = -1,
		.field_width = 2 + 2 * size,
	};

	return number(buf, end, num, spec);
}

char *widen_string(char *buf, int n, char *end, format_spec spec)
{
	if (n >= spec.field_width)
		return buf;
	size_t spaces = static_cast<size_t>(spec.field_width - n);

	if (spec.flags & FMT_LEFT)
		return fill(buf, end, ' ', static_cast<int>(spaces));

	// Shift the text right within the buffer, dropping what no longer fits,
	// and put the spaces in front of it.
	char *start = buf - n;
	if (start < end) {
		size_t room = static_cast<size_t>(end - start);
		if (spaces < room)
			memmove(start + spaces, start, min(static_cast<size_t>(n), room - spaces));
		memset(start, ' ', min(spaces, room));
	}
	return buf + spaces;
}

char *error_string(char *buf, char *end, const char *s, format_spec spec)
{
	// Two pointer widths: long enough for every error text.
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

char *string(char *buf, char *end, const char *s, format_spec spec)
{
	if (!s)
		return error_string(buf, end, "(null)", spec);
	if (reinterpret_cast<uintptr_t>(s) < 4096 || IS_ERR(s))
		return error_string(buf, end, "(efault)", spec);
	return string_nocheck(buf, end, s, spec);
}

int num_to_str(char *buf, int size, u64 num, unsigned int width)
{
	char tmp[3 * sizeof(num)] __aligned(2);
	int len;

	if (num <= 9) {
		tmp[0] = static_cast<char>('0' + num);
		len = 1;
	} else {
		len = static_cast<int>(put_dec(tmp, num) - tmp);
	}
	if (len > size || width > static_cast<unsigned int>(size))
		return 0;

	unsigned int pad = width > static_cast<unsigned int>(len) ? width - len : 0;
	memset(buf, ' ', pad);
	for (int i = 0; i < len; i++)
		buf[pad + i] = tmp[len - 1 - i];
	return len + static_cast<int>(pad);
}

namespace {

// An int argument cut to the conversion's size: sign-extended for signed
// conversions, zero-extended otherwise.
u64 narrow(u32 v, unsigned int size, u8 flags)
{
	unsigned int shift = 32 - 8 * size;

	v <<= shift;
	if (flags & FMT_SIGNED)
		return static_cast<u64>(static_cast<s64>(static_cast<s32>(v) >> shift));
	return v >> shift;
}

char *format_char(char *str, char *end, char c, format_spec spec)
{
	if (!(spec.flags & FMT_LEFT))
		str = fill(str, end, ' ', spec.field_width - 1);
	str = put_char(str, end, c);
	if (spec.flags & FMT_LEFT)
		str = fill(str, end, ' ', spec.field_width - 1);
	return str;
}

// The output range of a formatting call. A measuring call may pass no buffer at
// all: it counts from a local address so that no arithmetic is done on a null
// pointer. An end beyond the top of the address space is cut to it.
char *output_end(char *&buf, size_t &size, char *none)
{
	if (!size)
		buf = none;
	uintptr_t room = ~static_cast<uintptr_t>(0) - reinterpret_cast<uintptr_t>(buf);
	if (size > room)
		size = room;
	return buf + size;
}

void terminate(char *str, char *end, size_t size)
{
	if (size) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
}

}

int vsnprintf(char *buf, size_t size, const char *fmt_str, va_list args)
{
	format_spec spec = {.flags = 0, .base = 0, .precision = 0, .field_width = 0};
	format_cursor fmt = {fmt_str, FMT_LITERAL, 0};
	char none;
	char *str, *end;

	if (WARN_ON_ONCE(size > SIZE_LIMIT))
		return 0;

	end = output_end(buf, size, &none);
	str = buf;

	while (*fmt.str) {
		const char *old = fmt.str;

		fmt = format_decode(fmt, &spec);
		switch (fmt.state) {
		case FMT_LITERAL: {
			size_t n = static_cast<size_t>(fmt.str - old);
			if (str < end)
				memcpy(str, old, min(n, static_cast<size_t>(end - str)));
			str += n;
			break;
		}
		case FMT_NUMBER: {
			u64 num;
			if (fmt.size == 8)
				num = va_arg(args, unsigned long long);
			else
				num = narrow(va_arg(args, unsigned int), fmt.size, spec.flags);
			str = number(str, end, num, spec);
			break;
		}
		case FMT_WIDTH_ARG:
			spec.field_width = clamp_width(va_arg(args, int));
			break;
		case FMT_PRECISION_ARG:
			set_precision(&spec, va_arg(args, int));
			break;
		case FMT_CHAR:
			str = format_char(str, end, static_cast<char>(va_arg(args, int)), spec);
			break;
		case FMT_STRING:
			str = string(str, end, va_arg(args, const char *), spec);
			break;
		case FMT_POINTER:
			str = pointer(fmt.str, str, end, va_arg(args, void *), spec);
			// The letters and digits after the 'p' belong to the conversion.
			while (isalnum(*fmt.str))
				fmt.str++;
			break;
		case FMT_PERCENT:
			str = put_char(str, end, '%');
			break;
		default:
			// The remaining arguments cannot be consumed safely.
			goto out;
		}
	}
out:
	terminate(str, end, size);
	return static_cast<int>(str - buf);
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (!size)
		return 0;
	int n = vsnprintf(buf, size, fmt, args);
	if (static_cast<size_t>(n) < size)
		return n;
	return static_cast<int>(size - 1);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, SIZE_LIMIT, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, SIZE_LIMIT, fmt, args);
	va_end(args);
	return n;
}

// Packed-argument printf. The record is a run of 32-bit words in format order:
// ints and widths take one aligned word, 64-bit values two (in memory order),
// characters one byte and strings their bytes and NUL without alignment. The %p
// extensions that read memory are rendered at once and stored as text; the rest
// keep the pointer, which is rendered (hashed, looked up) only when formatting.

namespace {

constexpr size_t ARG_ALIGN = sizeof(u32);

// What %s prints in place of a pointer it must not read, or null.
const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if (reinterpret_cast<uintptr_t>(ptr) < 4096 || IS_ERR(ptr))
		return "(efault)";
	return nullptr;
}

template <typename T>
T *align_arg(T *p)
{
	return reinterpret_cast<T *>(ALIGN(reinterpret_cast<uintptr_t>(p), uintptr_t(ARG_ALIGN)));
}

// Whether a %p conversion keeps its pointer for later: no extension letter, or
// one whose rendering reads nothing but the pointer itself.
bool pointer_deferred(const char *fmt)
{
	switch (*fmt) {
	case 'S': case 's': case 'x': case 'K': case 'e':
		return true;
	default:
		return !isalnum(*fmt);
	}
}

}

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt_str, va_list args)
{
	format_spec spec = {.flags = 0, .base = 0, .precision = 0, .field_width = 0};
	format_cursor fmt = {fmt_str, FMT_LITERAL, 0};
	char *start = reinterpret_cast<char *>(bin_buf);
	char *str = start;
	char *end = start + size * sizeof(u32);

	// Everything is stored only when it fits whole; the position always advances.
	auto save = [&](const void *value, size_t n) {
		str = align_arg(str);
		if (str + n <= end)
			memcpy(str, value, n);
		str += n;
	};

	while (*fmt.str) {
		fmt = format_decode(fmt, &spec);

		switch (fmt.state) {
		case FMT_LITERAL:
		case FMT_PERCENT:
			break;
		case FMT_INVALID:
			goto out;
		case FMT_WIDTH_ARG:
		case FMT_PRECISION_ARG: {
			int width = va_arg(args, int);
			save(&width, sizeof(width));
			// A pointer extension rendered now may take its length from it.
			if (*fmt.str == 'p')
				spec.field_width = clamp_width(width);
			break;
		}
		case FMT_CHAR: {
			char c = static_cast<char>(va_arg(args, int));
			if (str < end)
				*str = c;
			str++;
			break;
		}
		case FMT_STRING: {
			const char *s = va_arg(args, const char *);
			const char *err = check_pointer_msg(s);
			if (err)
				s = err;
			size_t len = strlen(s) + 1;
			if (str + len < end)
				memcpy(str, s, len);
			str += len;
			break;
		}
		case FMT_POINTER: {
			void *ptr = va_arg(args, void *);
			if (pointer_deferred(fmt.str)) {
				save(&ptr, sizeof(ptr));
			} else {
				str = pointer(fmt.str, str, end, ptr, spec);
				// The stored text ends in a NUL that is always counted, so that
				// the size returned is enough; a cut text still ends in one.
				if (str < end)
					*str = '\0';
				else if (size)
					end[-1] = '\0';
				str++;
			}
			while (isalnum(*fmt.str))
				fmt.str++;
			break;
		}
		case FMT_NUMBER:
			if (fmt.size == 8) {
				unsigned long long v = va_arg(args, unsigned long long);
				save(&v, sizeof(v));
			} else {
				unsigned int v = va_arg(args, unsigned int);
				save(&v, sizeof(v));
			}
			break;
		}
	}
out:
	return static_cast<int>(ALIGN(static_cast<size_t>(str - start), ARG_ALIGN) / sizeof(u32));
}

int bstr_printf(char *buf, size_t size, const char *fmt_str, const u32 *bin_buf)
{
	format_spec spec = {.flags = 0, .base = 0, .precision = 0, .field_width = 0};
	format_cursor fmt = {fmt_str, FMT_LITERAL, 0};
	const char *args = reinterpret_cast<const char *>(bin_buf);
	char none;
	char *str, *end;

	if (WARN_ON_ONCE(size > SIZE_LIMIT))
		return 0;
	end = output_end(buf, size, &none);
	str = buf;

	auto get = [&](void *value, size_t n) {
		args = align_arg(args);
		memcpy(value, args, n);
		args += n;
	};

	while (*fmt.str) {
		const char *old = fmt.str;

		fmt = format_decode(fmt, &spec);
		switch (fmt.state) {
		case FMT_LITERAL: {
			size_t n = static_cast<size_t>(fmt.str - old);
			if (str < end)
				memcpy(str, old, min(n, static_cast<size_t>(end - str)));
			str += n;
			break;
		}
		case FMT_WIDTH_ARG: {
			int width;
			get(&width, sizeof(width));
			spec.field_width = clamp_width(width);
			break;
		}
		case FMT_PRECISION_ARG: {
			int prec;
			get(&prec, sizeof(prec));
			set_precision(&spec, prec);
			break;
		}
		case FMT_CHAR:
			str = format_char(str, end, *args++, spec);
			break;
		case FMT_STRING:
			str = string(str, end, args, spec);
			args += strlen(args) + 1;
			break;
		case FMT_POINTER:
			if (pointer_deferred(fmt.str)) {
				void *ptr;
				get(&ptr, sizeof(ptr));
				str = pointer(fmt.str, str, end, ptr, spec);
			} else {
				// Rendered when recorded: copy what fits, count all of it, and
				// read on after it in any case.
				size_t n = strlen(args);
				if (str < end)
					memcpy(str, args, min(n, static_cast<size_t>(end - str)));
				str += n;
				args += n + 1;
			}
			while (isalnum(*fmt.str))
				fmt.str++;
			break;
		case FMT_PERCENT:
			str = put_char(str, end, '%');
			break;
		case FMT_NUMBER: {
			u64 num;
			if (fmt.size == 8) {
				get(&num, sizeof(num));
			} else {
				u32 v;
				get(&v, sizeof(v));
				num = narrow(v, fmt.size, spec.flags);
			}
			str = number(str, end, num, spec);
			break;
		}
		default:
			goto out;
		}
	}
out:
	terminate(str, end, size);
	return static_cast<int>(str - buf);
}
