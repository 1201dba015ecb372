// Pipes.
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/pipe.h>

#include "internals.h"

int do_pipe_flags(int *fd, int flags)
{
	// Stand-in: no pipes yet.
	(void)fd;
	(void)flags;
	return -ENOSYS;
}

int fifo_open(inode *node, file *f)
{
	// Stand-in: no pipes yet, so a FIFO cannot be opened.
	(void)node;
	(void)f;
	return -ENXIO;
}

// FIFO inodes open through here.
const file_operations pipefifo_fops = { .open = fifo_open };
