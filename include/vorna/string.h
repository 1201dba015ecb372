// Memory and string primitives. The compiler may emit calls to the mem* routines,
// so they keep their C names.
#pragma once

#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host test builds use the host's own implementations.
#include <string.h>
#else
extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
}
#endif

// Fills of 16-, 32- and 64-bit elements; count is in elements.
void *memset16(u16 *s, u16 v, size_t count);
void *memset32(u32 *s, u32 v, size_t count);
void *memset64(u64 *s, u64 v, size_t count);

// Zeroes secrets: the store stays even when nothing reads the memory again.
static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	__asm__ __volatile__("" : : "r"(s) : "memory");
}

// The first byte that differs from c, or null when all len bytes equal it.
void *memchr_inv(const void *start, int c, size_t bytes);

// Copies src into dest of size bytes, always NUL-terminated when size > 0.
// Returns the length copied, or -E2BIG when src did not fit (or size is 0).
ssize_t sized_strscpy(char *dest, const char *src, size_t count);

static inline ssize_t strscpy(char *dest, const char *src, size_t count)
{
	return sized_strscpy(dest, src, count);
}

// The size comes from the destination array itself.
template <size_t N>
static inline ssize_t strscpy(char (&dest)[N], const char *src)
{
	return sized_strscpy(dest, src, N);
}

// Appends src to the text in dest, a buffer of count bytes, cutting what does not
// fit; dest stays terminated. Returns the length the whole text would have had:
// count or more means src was cut (or dest had no terminator within count).
size_t strlcat(char *dest, const char *src, size_t count);

// The first c among the first count bytes of s, else its NUL, else s + count.
char *strnchrnul(const char *s, size_t count, int c);
