// A panic in kernel code under test ends the test program with status 2.
#include <unistd.h>

#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>

void panic(const char *fmt, ...)
{
	char buf[512];
	va_list args;

	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	_exit(2);
}
