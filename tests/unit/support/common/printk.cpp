// The kernel log for kernel code in unit tests: messages are printed to standard
// output and kept, so that tests can check the exact text of a report. A test's own
// printk, or the real one of a library it links, takes the place of these.
#include <unistd.h>

#include <test_support.h>
#include <vorna/compiler.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

namespace {

char log_text[16384];
size_t log_len;

}

const char *test_log_text() { return log_text; }
void test_log_clear() { log_len = 0; log_text[0] = '\0'; }

__weak int vprintk(const char *fmt, va_list args)
{
	char buf[1024];

	// Drop the level prefix: "\001" and one level character.
	if (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	if (log_len + n >= sizeof(log_text))
		test_log_clear();
	memcpy(log_text + log_len, buf, n + 1);
	log_len += n;
	ssize_t w = write(1, buf, n);
	(void)w;
	return n;
}

__weak int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}
