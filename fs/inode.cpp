// The inode cache.
#include <vorna/fs.h>

void iput(inode *node)
{
	// Stand-in: no inode cache yet, so inodes carry no count to drop.
	(void)node;
}

void inode_init_early()
{
	// Stand-in: no inode hash yet.
}

void inode_init()
{
	// Stand-in: no inode cache yet.
}
