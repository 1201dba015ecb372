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
