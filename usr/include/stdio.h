// Formatted output for user programs, through the kernel's own formatter: the
// kernel's conversions (no floating point, no %n) and its %p rendering.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Writes to descriptor 1; returns the length, or a negated error number.
__attribute__((format(printf, 1, 2))) int printf(const char *fmt, ...);
int vprintf(const char *fmt, va_list args);

// The formatter's own entry points (lib/vsprintf.cpp).
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__attribute__((format(printf, 3, 4))) int snprintf(char *buf, size_t size, const char *fmt, ...);
