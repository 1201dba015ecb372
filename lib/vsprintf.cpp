// Formatted output.
#include <vorna/sprintf.h>
#include <vorna/string.h>

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	// Stand-in: conversions are not interpreted yet; the format is copied.
	(void)args;
	size_t n = strlen(fmt);
	if (size) {
		size_t c = n < size - 1 ? n : size - 1;
		memcpy(buf, fmt, c);
		buf[c] = '\0';
	}
	return static_cast<int>(n);
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	if (static_cast<size_t>(n) < size)
		return n;
	return size ? static_cast<int>(size - 1) : 0;
}
