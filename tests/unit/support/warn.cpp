// Warnings of kernel code under test: recorded instead of printed, so that tests
// can see which warnings were raised and how often (warn_record.h). Needs the
// formatter, lib/vsprintf.cpp.
#include <vorna/panic.h>
#include <vorna/sprintf.h>
#include <warn_record.h>

unsigned int warn_count;	// how many were raised
char warn_text[256];		// the text of the last one

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	va_list args;

	warn_count++;
	va_start(args, fmt);
	vsnprintf(warn_text, sizeof(warn_text), fmt, args);
	va_end(args);
}
