// Sequence buffers: formatted text accumulated with one overflow rule.
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/seq_buf.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

namespace {

// User space ends here; a destination that reaches it cannot be written.
constexpr uintptr_t USER_END = 0x80000000u;

}

int seq_buf_putc(seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);
	if (s->len + 1 <= s->size) {
		s->buffer[s->len++] = static_cast<char>(c);
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(seq_buf *s, const char *str)
{
	// The NUL is stored too but not counted, so the text stays terminated.
	size_t len = strlen(str) + 1;

	WARN_ON(s->size == 0);
	if (s->len + len <= s->size) {
		memcpy(s->buffer + s->len, str, len);
		s->len += len - 1;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_vprintf(seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		// The text and its NUL must fit; a cut text stays but counts as overflow.
		if (s->len + static_cast<size_t>(len) < s->size) {
			s->len += static_cast<size_t>(len);
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(seq_buf *s, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	int ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

void seq_buf_do_printk(seq_buf *s, const char *lvl)
{
	if (s->size == 0 || s->len == 0)
		return;

	// Terminate in place; a full buffer gives up its last byte for the NUL.
	char *end = s->buffer + (s->len < s->size ? s->len : s->size - 1);
	*end = '\0';

	const char *start = s->buffer;
	for (const char *lf; (lf = strchr(start, '\n')); start = lf + 1)
		printk("%s%.*s", lvl, static_cast<int>(lf - start + 1), start);
	if (*start)
		printk("%s%s\n", lvl, start);
}

int seq_buf_to_user(seq_buf *s, char __user *ubuf, size_t start, int cnt)
{
	if (!cnt)
		return 0;

	size_t used = seq_buf_used(s);
	if (start >= used)
		return -EBUSY;
	size_t avail = used - start;
	if (WARN_ON_ONCE(cnt < 0))
		return -EFAULT;
	size_t n = static_cast<size_t>(cnt) < avail ? static_cast<size_t>(cnt) : avail;

	__check_object_size(s->buffer + start, n, true);
	uintptr_t dst = reinterpret_cast<uintptr_t>(ubuf);
	if (dst >= USER_END || n >= USER_END - dst)
		return -EFAULT;
	unsigned long left = __raw_copy_to_user(ubuf, s->buffer + start, n);
	if (left == n)
		return -EFAULT;
	return static_cast<int>(n - left);
}
