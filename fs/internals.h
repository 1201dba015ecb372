// What the files of fs/ share among themselves.
#pragma once

#include <vorna/fs.h>
#include <vorna/types.h>

// The test image's programs: ELF files linked into the image as a table
// (scripts/exec_images.py), ended by a record with a null path. Images without
// programs have no table. Until there are file systems, the program loader and
// the start-up path checks find programs here.
struct exec_image {
	const char *path;
	const u8 *data;
	u32 size;
};

// The image whose path is exactly `path`, or null.
const exec_image *find_exec_image(const char *path);

struct cdev;
struct file;
struct inode;
struct path;
struct vfsmount;

// Reference counts of open files (the fast paths of the file table).
void file_ref_init(file_ref *ref, int cnt);
// Takes a reference from a shared pointer; false when the file is being released.
bool file_ref_get(file_ref *ref);
// Takes a further reference while one is held.
void file_ref_inc(file_ref *ref);
// Drops a reference: true for the last one.
bool file_ref_put(file_ref *ref);
// The same, straight to dead when it is the sole reference.
bool file_ref_put_close(file_ref *ref);
// The number of references (0 once released).
int file_ref_read(file_ref *ref);
// "file-max" for a machine of total_pages of which free_pages are free at boot.
unsigned long files_maxfiles_for(unsigned long total_pages, unsigned long free_pages);

// Closing a descriptor's file: the flush operation, then the reference.
int filp_flush(file *f, void *owner_id);
int filp_close(file *f, void *owner_id);

// Services of parts still to come; their bodies are stand-ins in the owners' files.
void fsnotify_close(file *f);
void fsnotify_access(file *f);
void fsnotify_modify(file *f);
void eventpoll_release_file(file *f);
void locks_remove_file(file *f);
void locks_remove_posix(file *f, void *owner_id);
void dnotify_flush(file *f, void *owner_id);
void file_f_owner_release(file *f);
void cdev_put(cdev *p);
void mnt_put_write_access(vfsmount *mnt);
void dissolve_on_fput(vfsmount *mnt);
