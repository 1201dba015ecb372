// The C-named wrappers over the generated system-call stubs.
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t count)
{
	return sc_write(fd, buf, count);
}

void _exit(int status)
{
	sc_exit_group(status);
	// Only a kernel without exit_group gets here.
	for (;;)
		sc_exit(status);
}
