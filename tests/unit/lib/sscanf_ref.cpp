// The host C library's scanf and strtoull, the reference for what both define.
// Kept apart: the kernel's scanner has the same names.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int ref_sscanf(const char *input, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = std::vsscanf(input, fmt, args);
	va_end(args);
	return n;
}

// *overflow tells whether the value did not fit, where the C library saturates.
unsigned long long ref_strtoull(const char *s, const char **end, int base, bool *overflow)
{
	char *e;

	errno = 0;
	unsigned long long v = std::strtoull(s, &e, base);
	*overflow = errno == ERANGE;
	*end = e;
	return v;
}
