// The name layer: path references and the lookups built on the dentry cache.
#pragma once

#include <vorna/fs.h>

// Path-sized buffers ("names_cache"): the path-length limit with its NUL.
constexpr unsigned int PATH_MAX = 4096;

// A reference on the mount, then on the dentry (a missing dentry is skipped).
void path_get(const path *path);
// Drops the dentry, then the mount.
void path_put(const path *path);

static inline bool path_equal(const path *a, const path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}
