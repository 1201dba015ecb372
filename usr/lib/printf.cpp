// printf: format with the kernel's formatter, then write the text in one go.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int vprintf(const char *fmt, va_list args)
{
	char small[256];
	va_list again;

	va_copy(again, args);
	int n = vsnprintf(small, sizeof(small), fmt, args);
	char *buf = small;
	if (n >= static_cast<int>(sizeof(small))) {
		// Too long for the stack buffer: format again into the heap, or
		// print what fitted when the heap is full.
		buf = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
		if (buf)
			vsnprintf(buf, static_cast<size_t>(n) + 1, fmt, again);
		else {
			buf = small;
			n = sizeof(small) - 1;
		}
	}
	va_end(again);

	int done = 0;
	while (done < n) {
		ssize_t r = write(1, buf + done, static_cast<size_t>(n - done));
		if (r <= 0) {
			// Report what went out, or the error when nothing did.
			if (!done)
				done = static_cast<int>(r);
			break;
		}
		done += static_cast<int>(r);
	}
	if (buf != small)
		free(buf);
	return done;
}

int printf(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintf(fmt, args);
	va_end(args);
	return n;
}
