#include <vorna/dcache.h>

void vfs_caches_init_early()
{
	// Stand-in: no dentry or inode caches yet.
}

void vfs_caches_init()
{
	// Stand-in: no dentry or inode caches yet.
}
