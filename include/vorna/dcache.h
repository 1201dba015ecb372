#pragma once

#include <vorna/types.h>

void vfs_caches_init_early();
void vfs_caches_init();

// A name component: length, hash and the NUL-terminated bytes.
struct qstr {
	u32 len;
	u32 hash;
	const char *name;
};

// Stand-in: only the links the formatter walks; the dentry cache adds the rest.
struct dentry {
	dentry *d_parent;	// a root points to itself
	qstr d_name;
};
