// Memory and string primitives for the kernel and the user-space runtime.
#include <vorna/string.h>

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
