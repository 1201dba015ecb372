// Writing dirty data back to storage.
#include <vorna/fs.h>

#include "internals.h"

int sync_filesystem(super_block *sb)
{
	// Stand-in: no writeback yet; in-memory file systems have nothing to write.
	(void)sb;
	return 0;
}

void emergency_sync()
{
	// Stand-in: no block device or file system holds dirty data yet; there is
	// nothing to write.
}

int vfs_fsync_range(file *f, loff_t start, loff_t end, int datasync)
{
	// Stand-in: no file system writes back yet, so no file holds dirty data
	// a sync could lose; there is nothing to wait for.
	(void)f;
	(void)start;
	(void)end;
	(void)datasync;
	return 0;
}
