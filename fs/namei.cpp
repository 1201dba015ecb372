// Path names and their references.
#include <vorna/dcache.h>
#include <vorna/mount.h>
#include <vorna/namei.h>

void path_get(const path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}
