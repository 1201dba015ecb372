// Buffer heads: block-sized views of page-cache pages.
#include <vorna/fs.h>
#include <vorna/panic.h>

void buffer_init()
{
	// Stand-in: no buffer heads yet, so there is no cache to set up.
}

int remove_inode_buffers(inode *node)
{
	// Stand-in: no buffer heads yet, so no inode has any to remove.
	(void)node;
	return 1;
}
