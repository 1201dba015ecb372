// A caller-provided text buffer that reports are built in piecewise: every
// append either fits whole or marks the buffer overflowed, so the caller checks
// once at the end.
#pragma once

#include <stdarg.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

struct seq_buf {
	char *buffer;
	size_t size;	// capacity in bytes
	size_t len;	// bytes used; size + 1 once overflowed
};

static inline void seq_buf_init(seq_buf *s, char *buf, size_t size)
{
	s->buffer = buf;
	s->size = size;
	s->len = 0;
}

static inline bool seq_buf_has_overflowed(const seq_buf *s) { return s->len > s->size; }
static inline void seq_buf_set_overflow(seq_buf *s) { s->len = s->size + 1; }
static inline size_t seq_buf_used(const seq_buf *s) { return s->len < s->size ? s->len : s->size; }

// 0, or -1 when the piece did not fit (the buffer is then overflowed).
int seq_buf_putc(seq_buf *s, unsigned char c);
int seq_buf_puts(seq_buf *s, const char *str);
__printf(2, 3) int seq_buf_printf(seq_buf *s, const char *fmt, ...);
__printf(2, 0) int seq_buf_vprintf(seq_buf *s, const char *fmt, va_list args);

// Logs the contents line by line, each line prefixed with lvl.
void seq_buf_do_printk(seq_buf *s, const char *lvl);

// Copies up to cnt bytes from offset start to user memory; the count copied,
// -EBUSY when start is at or past the end, -EFAULT when nothing could be copied.
int seq_buf_to_user(seq_buf *s, char __user *ubuf, size_t start, int cnt);
