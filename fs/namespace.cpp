// Mount records, their references and the mount tables.
#include <vorna/fs.h>
#include <vorna/mount.h>

#include "internals.h"

vfsmount *mntget(vfsmount *mnt)
{
	// Stand-in: no mount records yet; locations carry no mount to count.
	return mnt;
}

void mntput(vfsmount *mnt)
{
	// Stand-in: no mount records yet; there is no reference to drop.
	(void)mnt;
}

void mnt_put_write_access(vfsmount *mnt)
{
	// Stand-in: no mount records yet; write access is never taken on one.
	(void)mnt;
}

void dissolve_on_fput(vfsmount *mnt)
{
	// Stand-in: no detached mounts exist yet; nothing to dissolve.
	(void)mnt;
}

void mnt_init()
{
	// Stand-in: no mount caches or hashes yet.
}
