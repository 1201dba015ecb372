// The host C library's printf, the reference for the conversions both define.
// Kept apart: the kernel's formatter has the same names.
#include <cstdarg>
#include <cstdio>

int ref_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = std::vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}
