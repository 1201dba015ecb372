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
struct inode;
struct address_space;
struct posix_acl;
struct super_block;
struct shrink_request;
struct bit_wait_entry;
struct wait_queue_head;

// The inode cache's own helpers; the caches are set up by vfs_caches_init(_early).
void inode_init_early();
void inode_init();
unsigned int inode_hash_index(const super_block *sb, unsigned long hashval, unsigned int shift, unsigned int mask);
wait_queue_head *inode_bit_waitqueue(bit_wait_entry *wqe, inode *node, int bit);
long prune_icache_sb(super_block *sb, shrink_request *sc);
long get_nr_inodes();
long get_nr_inodes_unused();

// Inode writeback: marking dirty, the writeback lists and contexts.
void __mark_inode_dirty(inode *node, int flags);
void inode_io_list_del(inode *node);
void inode_wait_for_writeback(inode *node);
int write_inode_now(inode *node, int sync);
void inode_detach_wb(inode *node);

// What the inode cache asks of its neighbours when an inode goes.
int remove_inode_buffers(inode *node);
void __fsnotify_inode_delete(inode *node);
void locks_free_lock_context(inode *node);
void posix_acl_release(posix_acl *acl);
void cd_forget(inode *node);

struct fs_context;
struct seq_buf;

// Contexts of types without init_fs_context take one option string.
int legacy_init_fs_context(fs_context *fc);
// The text of /proc/filesystems.
int filesystems_proc_show(seq_buf *m, void *data);

// Writes a file system's dirty data and metadata back (unmount, sync).
int sync_filesystem(super_block *sb);
// Removes every notification mark of a super block going away.
void fsnotify_sb_delete(super_block *sb);

struct file;
struct file_operations;

// The opens of device and FIFO inodes (init_special_inode).
int chrdev_open(inode *node, file *f);
extern const file_operations def_chr_fops;
int fifo_open(inode *node, file *f);
extern const file_operations pipefifo_fops;
