#include <vorna/dcache.h>
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "internals.h"

void vfs_caches_init_early()
{
	// Stand-in: no dentry caches yet; the inode hash is real.
	inode_init_early();
}

void vfs_caches_init()
{
	// Stand-in: no dentry caches yet; the inode cache and the open-file
	// caches are real.
	inode_init();
	files_init();
	files_maxfiles_init();
}

void dput(dentry *d)
{
	// Stand-in: no dentry cache yet, so nobody holds a dentry to drop.
	WARN_ON_ONCE(d);
}

dentry *d_make_root(inode *root_inode)
{
	// Stand-in: no dentry cache yet; the inode's reference is dropped and no
	// root is made.
	iput(root_inode);
	return nullptr;
}

void shrink_dcache_for_umount(super_block *sb)
{
	// Stand-in: no dentry cache yet; only the root pointer goes.
	WARN_ON_ONCE(sb->s_root);
	sb->s_root = nullptr;
}

void d_genocide(dentry *parent)
{
	// Stand-in: no dentry cache yet, so no tree hangs below a root.
	(void)parent;
}

long prune_dcache_sb(super_block *sb, shrink_request *sc)
{
	// Stand-in: no dentry cache yet, so no unused dentries to prune.
	(void)sb;
	(void)sc;
	return 0;
}

unsigned long vfs_pressure_ratio(unsigned long count)
{
	// Stand-in: no "vfs_cache_pressure" setting yet; the default ratio is 1.
	return count;
}
