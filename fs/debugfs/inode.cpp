// The debug file system's entries.
#include <vorna/debugfs.h>

dentry *debugfs_create_dir(const char *name, dentry *parent)
{
	// Stand-in: no debug file system yet; the directory is not created.
	return nullptr;
}

dentry *debugfs_create_file_full(const char *name, unsigned short mode, dentry *parent, void *data,
				 const debugfs_file_ops *ops)
{
	// Stand-in: no debug file system yet; the file is not created.
	return nullptr;
}

void debugfs_create_u32(const char *name, unsigned short mode, dentry *parent, u32 *value)
{
	// Stand-in: no debug file system yet; the file is not created.
}

void debugfs_remove(dentry *dentry)
{
	// Stand-in: no debug file system yet; nothing was created to remove.
}
