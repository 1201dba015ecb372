// File-system event notification.
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "../internals.h"

void fsnotify_close(file *f)
{
	// Stand-in: no watches or marks exist yet; no one is told of the close.
	(void)f;
}

void fsnotify_access(file *f)
{
	// Stand-in: no watches or marks exist yet; no one is told of the access.
	(void)f;
}

void fsnotify_modify(file *f)
{
	// Stand-in: no watches or marks exist yet; no one is told of the change.
	(void)f;
}

void dnotify_flush(file *f, void *owner_id)
{
	// Stand-in: no directory notifications can be set up yet; none to drop.
	(void)f;
	(void)owner_id;
}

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
