// The console's log levels, for code under test that reads or changes them: the
// kernel's defaults until a test sets others (kernel/printk/printk.cpp has the
// real ones).
#include <vorna/compiler.h>
#include <vorna/printk.h>

__weak int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,
	MESSAGE_LOGLEVEL_DEFAULT,
	CONSOLE_LOGLEVEL_MIN,
	CONSOLE_LOGLEVEL_DEFAULT,
};
