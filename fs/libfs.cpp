// Helpers shared by the simple file systems and by file operations over kernel buffers.
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/string.h>

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if (static_cast<u64>(pos) >= available)
		return 0;
	if (count > available - static_cast<size_t>(pos))
		count = available - static_cast<size_t>(pos);
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}
