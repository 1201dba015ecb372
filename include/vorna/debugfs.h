// The debug file system: directories and files whose text a show function
// writes and whose writes a write function takes, for kernel diagnostics.
#pragma once

#include <vorna/types.h>

struct dentry;
struct seq_buf;

// What a debug file does with its data: show writes the whole text; write
// takes the bytes written (already copied from the writer) and returns the
// count consumed or a negative error. A null write makes the file read-only.
struct debugfs_file_ops {
	int (*show)(seq_buf *m, void *data);
	ssize_t (*write)(void *data, const char *buf, size_t count);
};

// Each returns the new entry, or null when it cannot be created; a null
// parent means the top of the file system.
dentry *debugfs_create_dir(const char *name, dentry *parent);
dentry *debugfs_create_file_full(const char *name, unsigned short mode, dentry *parent, void *data,
				 const debugfs_file_ops *ops);
void debugfs_create_u32(const char *name, unsigned short mode, dentry *parent, u32 *value);
// Removes an entry and everything under it; null is accepted.
void debugfs_remove(dentry *dentry);
