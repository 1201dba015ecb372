// The host C library's snprintf for comparison, kept apart from the kernel's
// formatter of the same name.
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
