// Formatted input, and the permissive number parsers that report where they stopped.
#pragma once

#include <stdarg.h>
#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host test builds also carry the C library, whose scanf family has these names
// with C linkage; include it first and keep the kernel's entry points apart.
#include <stdio.h>
#define sscanf vorna_sscanf
#define vsscanf vorna_vsscanf
#endif

// Returns the number of results assigned; a mismatch ends the scan and leaves
// the later results untouched.
__attribute__((format(scanf, 2, 0))) int vsscanf(const char *buf, const char *fmt, va_list args);
__attribute__((format(scanf, 2, 3))) int sscanf(const char *buf, const char *fmt, ...);

// Take the leading number (base 0: by its prefix), store where it ended, wrap on
// overflow; never fail.
u64 simple_strtoull(const char *cp, char **endp, unsigned int base);
s64 simple_strtoll(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long simple_strntoul(const char *cp, char **endp, unsigned int base, size_t max_chars);

