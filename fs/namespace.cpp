// Mount records, their references and the mount tables.
#include <vorna/mount.h>

#include "internals.h"

vfsmount *mntget(vfsmount *mnt)
{
	// Stand-in: no mount records yet, so there is no count to take.
	return mnt;
}

void mntput(vfsmount *mnt)
{
	// Stand-in: no mount records yet, so there is no count to drop.
	(void)mnt;
}

void mnt_init()
{
	// Stand-in: no mount caches or hashes yet.
}
