// Path names and in-kernel lookups.
#include <vorna/dcache.h>
#include <vorna/mount.h>
#include <vorna/namei.h>

void path_get(const path *p)
{
	mntget(p->mnt);
	if (p->dentry)
		dget(p->dentry);
}

void path_put(const path *p)
{
	dput(p->dentry);
	mntput(p->mnt);
}
