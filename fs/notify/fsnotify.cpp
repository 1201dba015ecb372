// File-system event notification.
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "../internals.h"

void __fsnotify_inode_delete(inode *node)
{
	// Stand-in: no watches yet, so nobody is told.
	(void)node;
}

void fsnotify_sb_delete(super_block *sb)
{
	// Stand-in: no watches yet, so no marks to remove.
	(void)sb;
}
