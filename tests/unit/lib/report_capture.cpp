// Replaces the kernel's warning and memory-description routines in list and
// CPU-mask tests: they append to one text buffer, in call order.
#include "report_capture.h"

#include <stdarg.h>
#include <stdint.h>

#include <vorna/mm.h>
#include <vorna/panic.h>

namespace {

char text[2048];
unsigned int len;
unsigned int warnings;
const char *last_file;
char scratch[2][512];
unsigned int scratch_next;

void put(char *buf, unsigned int size, unsigned int *at, char c)
{
	if (*at + 1 < size)
		buf[(*at)++] = c;
	buf[*at] = '\0';
}

void put_ptr(char *buf, unsigned int size, unsigned int *at, const void *p)
{
	uintptr_t v = reinterpret_cast<uintptr_t>(p);
	char digits[2 * sizeof(v)];
	int n = 0;

	do {
		digits[n++] = "0123456789abcdef"[v % 16];
		v /= 16;
	} while (v);
	put(buf, size, at, '0');
	put(buf, size, at, 'x');
	while (n)
		put(buf, size, at, digits[--n]);
}

void put_dump(char *buf, unsigned int size, unsigned int *at, const void *p)
{
	for (const char *s = "[dump "; *s; s++)
		put(buf, size, at, *s);
	put_ptr(buf, size, at, p);
	put(buf, size, at, ']');
}

// Only "%px" is expected; anything else shows up as "<?>" and fails the match.
void render(char *buf, unsigned int size, unsigned int *at, const char *fmt, va_list args)
{
	for (const char *f = fmt; *f; f++) {
		if (f[0] == '%' && f[1] == 'p' && f[2] == 'x') {
			put_ptr(buf, size, at, va_arg(args, void *));
			f += 2;
		} else if (f[0] == '%') {
			put(buf, size, at, '<');
			put(buf, size, at, '?');
			put(buf, size, at, '>');
		} else {
			put(buf, size, at, *f);
		}
	}
}

}

void report_clear()
{
	len = 0;
	text[0] = '\0';
	warnings = 0;
	last_file = "";
}

const char *report_text() { return text; }
unsigned int report_warnings() { return warnings; }
const char *report_last_file() { return last_file; }

const char *report_expect(const char *fmt, ...)
{
	char *buf = scratch[scratch_next++ % 2];
	unsigned int at = 0;
	va_list args;

	buf[0] = '\0';
	va_start(args, fmt);
	render(buf, sizeof(scratch[0]), &at, fmt, args);
	va_end(args);
	return buf;
}

const char *report_expect_dump(const void *dumped, const char *fmt, ...)
{
	char *buf = scratch[scratch_next++ % 2];
	unsigned int at = 0;
	va_list args;

	buf[0] = '\0';
	put_dump(buf, sizeof(scratch[0]), &at, dumped);
	va_start(args, fmt);
	render(buf, sizeof(scratch[0]), &at, fmt, args);
	va_end(args);
	return buf;
}

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	va_list args;

	warnings++;
	last_file = file;
	va_start(args, fmt);
	render(text, sizeof(text), &len, fmt, args);
	va_end(args);
}

void mem_dump_obj(void *object)
{
	put_dump(text, sizeof(text), &len, object);
}
