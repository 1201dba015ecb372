// File operations of block-device inodes.
#include <vorna/blkdev.h>
#include <vorna/errno.h>
#include <vorna/fs.h>

int blkdev_open(inode *node, file *f)
{
	// Stand-in: no block layer yet; no device number names a disk.
	(void)node;
	(void)f;
	return -ENXIO;
}

const file_operations def_blk_fops = { .open = blkdev_open };
