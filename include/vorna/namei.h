// The name layer: path references and the lookups built on the dentry cache.
#pragma once

#include <vorna/fs.h>

struct kmem_cache;

// Path-sized buffers: 4096-byte objects, the path-length limit with its NUL.
extern kmem_cache *names_cachep;
constexpr unsigned int PATH_MAX = 4096;

// A reference on the mount, then on the dentry (a missing dentry is skipped).
void path_get(const path *path);
// Drops the dentry, then the mount.
void path_put(const path *path);

static inline bool path_equal(const path *a, const path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}
