// Character device numbers and cdev.
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "internals.h"

void cd_forget(inode *node)
{
	// Stand-in: no character devices yet; no inode is bound to one.
	(void)node;
}

int chrdev_open(inode *node, file *f)
{
	// Stand-in: no character devices yet; no device number names a driver.
	(void)node;
	(void)f;
	return -ENXIO;
}

// Device inodes open through here.
const file_operations def_chr_fops = { .open = chrdev_open };

void cdev_put(cdev *p)
{
	// Stand-in: no character devices are registered yet, so no open file holds one.
	(void)p;
}
