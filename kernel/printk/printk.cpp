// The kernel log.
#include <arch/io.h>
#include <vorna/console.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>

int vprintk(const char *fmt, va_list args)
{
	// Stand-in: no log ring yet; text goes straight to the first serial port.
	static char buf[1024];
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	for (const char *p = buf; *p; p++) {
		if (*p == '\001' && p[1]) {
			p++;
			continue;
		}
		volatile u8 *uart = reinterpret_cast<volatile u8 *>(CKSEG1ADDR(0x180003f8));
		while (!(uart[5] & 0x20))
			;
		uart[0] = *p;
	}
	return n;
}

int _printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}

void setup_log_buf(int early)
{
	// Stand-in: the log ring is static.
	(void)early;
}

void console_init()
{
	// Stand-in: no consoles yet.
}
