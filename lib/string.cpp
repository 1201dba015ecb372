// Memory and string primitives for the kernel and the user-space runtime.
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/string.h>

// Host test builds use the host's own mem* and str* functions; they take only the
// routines below that have no C library counterpart.
#ifndef VORNA_HOSTED
extern "C" {

void *memcpy(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dst);
	auto *s = static_cast<const unsigned char *>(src);

	// Word copies when both ends share their alignment.
	if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & 3) == 0) {
		while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
			*d++ = *s++;
			n--;
		}
		auto *dw = reinterpret_cast<u32 *>(d);
		auto *sw = reinterpret_cast<const u32 *>(s);
		for (; n >= 16; n -= 16, dw += 4, sw += 4) {
			u32 a = sw[0], b = sw[1], c = sw[2], e = sw[3];
			dw[0] = a; dw[1] = b; dw[2] = c; dw[3] = e;
		}
		for (; n >= 4; n -= 4)
			*dw++ = *sw++;
		d = reinterpret_cast<unsigned char *>(dw);
		s = reinterpret_cast<const unsigned char *>(sw);
	}
	while (n--)
		*d++ = *s++;
	return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<unsigned char *>(dst);
	auto *s = static_cast<const unsigned char *>(src);

	if (d <= s || d >= s + n)
		return memcpy(dst, src, n);
	while (n--)
		d[n] = s[n];
	return dst;
}

void *memset(void *p, int c, size_t n)
{
	auto *d = static_cast<unsigned char *>(p);
	u32 w = static_cast<unsigned char>(c) * 0x01010101u;

	while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
		*d++ = static_cast<unsigned char>(c);
		n--;
	}
	for (; n >= 4; n -= 4, d += 4)
		*reinterpret_cast<u32 *>(d) = w;
	while (n--)
		*d++ = static_cast<unsigned char>(c);
	return p;
}

int memcmp(const void *a, const void *b, size_t n)
{
	auto *x = static_cast<const unsigned char *>(a);
	auto *y = static_cast<const unsigned char *>(b);

	for (; n; n--, x++, y++)
		if (*x != *y)
			return *x < *y ? -1 : 1;
	return 0;
}

void *memchr(const void *s, int c, size_t n)
{
	auto *p = static_cast<const unsigned char *>(s);

	for (; n; n--, p++)
		if (*p == static_cast<unsigned char>(c))
			return const_cast<unsigned char *>(p);
	return nullptr;
}

size_t strlen(const char *s)
{
	const char *p = s;

	while (*p)
		p++;
	return static_cast<size_t>(p - s);
}

size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;

	while (n < max && s[n])
		n++;
	return n;
}

int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			break;
	}
	return 0;
}

char *strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (!*s)
			return nullptr;
	}
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;

	for (;; s++) {
		if (*s == static_cast<char>(c))
			last = s;
		if (!*s)
			return const_cast<char *>(last);
	}
}

char *strstr(const char *haystack, const char *needle)
{
	size_t n = strlen(needle);

	if (!n)
		return const_cast<char *>(haystack);
	for (; *haystack; haystack++)
		if (*haystack == *needle && !strncmp(haystack, needle, n))
			return const_cast<char *>(haystack);
	return nullptr;
}

}
#endif

namespace {

// Word accesses that may alias any object.
using word_t = u32 __attribute__((may_alias));

// True when some byte of w is zero. The test can also flag a byte next to a real
// zero, so it only says whether to look, never where.
inline bool has_zero(u32 w)
{
	return ((w + 0xfefefeffu) & ~(w | 0x7f7f7f7fu)) != 0;
}

}

void *memset16(u16 *s, u16 v, size_t count)
{
	for (size_t i = 0; i < count; i++)
		s[i] = v;
	return s;
}

void *memset32(u32 *s, u32 v, size_t count)
{
	for (size_t i = 0; i < count; i++)
		s[i] = v;
	return s;
}

void *memset64(u64 *s, u64 v, size_t count)
{
	for (size_t i = 0; i < count; i++)
		s[i] = v;
	return s;
}

namespace {

u8 *check_bytes(const u8 *p, u8 value, size_t n)
{
	for (; n; n--, p++)
		if (*p != value)
			return const_cast<u8 *>(p);
	return nullptr;
}

}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	auto value = static_cast<u8>(c);
	auto *p = static_cast<const u8 *>(start);

	if (bytes <= 16)
		return check_bytes(p, value, bytes);

	// Single bytes up to an 8-byte boundary, then two words at a time.
	size_t prefix = (8 - (reinterpret_cast<uintptr_t>(p) & 7)) & 7;
	if (prefix) {
		u8 *r = check_bytes(p, value, prefix);
		if (r)
			return r;
		p += prefix;
		bytes -= prefix;
	}
	u32 pattern = value * 0x01010101u;
	for (size_t words = bytes / 8; words; words--, p += 8) {
		auto *w = reinterpret_cast<const word_t *>(p);
		if (w[0] != pattern || w[1] != pattern)
			return check_bytes(p, value, 8);
	}
	return check_bytes(p, value, bytes % 8);
}

// Reads whole aligned words of src, which may reach past its NUL (never past the
// word that holds it, so never into another page); address checking on the host
// would take that for an overflow.
#ifdef VORNA_HOSTED
__attribute__((no_sanitize("address")))
#endif
ssize_t sized_strscpy(char *dest, const char *src, size_t count)
{
	size_t res = 0;

	if (count == 0)
		return -E2BIG;
	if (WARN_ONCE(count > 2147483647u, "%s", ""))
		return -E2BIG;

	if (((reinterpret_cast<uintptr_t>(dest) | reinterpret_cast<uintptr_t>(src)) & 3) == 0) {
		while (count - res >= 4) {
			u32 w = *reinterpret_cast<const word_t *>(src + res);
			union {
				u32 word;
				char c[4];
			} out = {w};

			if (has_zero(w)) {
				// Keep the bytes up to the first NUL, clear those after it.
				int nul = 0;
				while (out.c[nul])
					nul++;
				for (int i = nul + 1; i < 4; i++)
					out.c[i] = 0;
				*reinterpret_cast<word_t *>(dest + res) = out.word;
				return static_cast<ssize_t>(res + nul);
			}
			if (count - res == 4) {
				// The size ends with this word and the text goes on.
				out.c[3] = 0;
				*reinterpret_cast<word_t *>(dest + res) = out.word;
				return -E2BIG;
			}
			*reinterpret_cast<word_t *>(dest + res) = w;
			res += 4;
		}
	}

	while (count - res > 1) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return static_cast<ssize_t>(res);
		res++;
	}
	// One byte left: it must hold the NUL.
	dest[res] = '\0';
	return src[res] ? -E2BIG : static_cast<ssize_t>(res);
}

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strnlen(dest, count);
	size_t len = strlen(src);

	// No terminator within count: there is no room, and nothing is written.
	if (dsize == count)
		return count + len;
	size_t n = len < count - dsize ? len : count - dsize - 1;
	memcpy(dest + dsize, src, n);
	dest[dsize + n] = '\0';
	return dsize + len;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != static_cast<char>(c))
		s++;
	return const_cast<char *>(s);
}
