// Warnings raised by the kernel code the runtime carries (the formatter): the
// program prints them and goes on.
#include <stdarg.h>
#include <stdio.h>
#include <vorna/panic.h>

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	va_list args;

	printf("WARNING: at %s:%d\n", file, line);
	va_start(args, fmt);
	vprintf(fmt, args);
	va_end(args);
}
