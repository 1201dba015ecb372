// File-system core: the helpers file operations share.
#pragma once

#include <vorna/types.h>

// Copies what lies at *ppos of a buffer of `available` bytes, at most count bytes,
// and advances *ppos; 0 at or past the end, -EINVAL for a negative position.
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);

struct dentry;
struct vfsmount;

// A location: the mount and the dentry within it.
struct path {
	vfsmount *mnt;
	::dentry *dentry;
};

// Stand-in: only the location the formatter reads; open files add the rest.
struct file {
	path f_path;
};

// The file open as descriptor fd of the current task, with a reference; null
// when fd names none. fput drops the reference.
file *fget(unsigned int fd);
void fput(file *f);
// A further reference while one is held.
file *get_file(file *f);

// The path of an open file, built at the end of buf (with " (deleted)" for an
// unlinked file); an error pointer (-ENAMETOOLONG) when it does not fit.
char *file_path(file *f, char *buf, int buflen);

// Start-up of the buffer-head cache, run by the late memory start-up.
void buffer_init();

// Starts writing all dirty data back at once (before a forced shut-down).
void emergency_sync();

// Writes [start, end] of a file (bytes, inclusive) and its metadata back to
// storage and waits for it; datasync skips metadata that reading does not
// need. 0 or a negative error.
[[nodiscard]] int vfs_fsync_range(file *f, loff_t start, loff_t end, int datasync);
