#include <vorna/dcache.h>
#include <vorna/fs.h>

void vfs_caches_init_early()
{
	// Stand-in: no dentry or inode caches yet.
}

void vfs_caches_init()
{
	// Stand-in: no dentry or inode caches yet; the open-file caches only.
	files_init();
	files_maxfiles_init();
}

void dput(dentry *d)
{
	// Stand-in: dentries are not counted yet; open files hold none.
	(void)d;
}
