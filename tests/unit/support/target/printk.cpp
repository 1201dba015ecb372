// The kernel log and panic for kernel code inside target test programs: messages
// go to standard output; a panic ends the program. (Warnings come from the
// runtime, usr/lib/warn.cpp, which the formatter needs in every program.)
#include <stdio.h>
#include <unistd.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

int vprintk(const char *fmt, va_list args)
{
	// Drop the level prefix: "\001" and one level character.
	if (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	return vprintf(fmt, args);
}

int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}

void panic(const char *fmt, ...)
{
	va_list args;

	printf("Kernel panic - not syncing: ");
	va_start(args, fmt);
	vprintf(fmt, args);
	va_end(args);
	printf("\n");
	_exit(2);
}
