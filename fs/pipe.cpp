// Pipes.
#include <vorna/errno.h>
#include <vorna/pipe.h>

int do_pipe_flags(int *fd, int flags)
{
	// Stand-in: no pipes yet.
	(void)fd;
	(void)flags;
	return -ENOSYS;
}
