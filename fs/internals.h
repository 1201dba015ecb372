// What the files of fs/ share among themselves.
#pragma once

#include <vorna/dcache.h>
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

// The dentry cache's bucket choices and name comparison, kept here so that
// they can be checked on their own.

// Global table: the top bits of the salted hash (shift = 32 - log2 buckets).
static inline unsigned int d_bucket_index(u32 hash, unsigned int shift) { return hash >> shift; }

// Parallel-lookup table: 1024 buckets by parent and hash.
constexpr unsigned int IN_LOOKUP_SHIFT = 10;
static inline unsigned int in_lookup_bucket_index(const void *parent, u32 hash)
{
	u32 v = (static_cast<u32>(reinterpret_cast<uintptr_t>(parent)) / 64 + hash) * 0x61C88647u;

	return v >> (32 - IN_LOOKUP_SHIFT);
}

// Zero when the tcount bytes at cs and ct are equal (tcount > 0 or not).
static inline int dentry_string_cmp(const char *cs, const char *ct, unsigned int tcount)
{
	for (; tcount; tcount--, cs++, ct++)
		if (*cs != *ct)
			return 1;
	return 0;
}

struct fs_struct;
struct kmem_cache;
struct shrink_request;
struct super_block;
struct wait_queue_head;

// The dentry cache inside fs/: the lookups of the path walk, the LRU and
// shrinking that super blocks drive, and the locks renames take.
extern seqlock_t rename_lock;
extern kmem_cache *names_cachep;
dentry *__d_lookup_rcu(const dentry *parent, const qstr *name, unsigned int *seqp);
[[nodiscard]] dentry *__d_lookup(const dentry *parent, const qstr *name);
bool d_same_name(const dentry *d, const dentry *parent, const qstr *name);
void __d_rehash(dentry *d);
void ___d_drop(dentry *d);
void __d_drop(dentry *d);
// Parallel lookups of one name wait for the first.
[[nodiscard]] dentry *d_alloc_parallel(dentry *parent, const qstr *name, wait_queue_head *wq);
wait_queue_head *__d_lookup_unhash(dentry *d);
void __d_lookup_unhash_wake(dentry *d);
[[nodiscard]] dentry *d_alloc_cursor(dentry *parent);
void dput_to_list(dentry *d, list_head *list);
void shrink_dentry_list(list_head *list);
long prune_dcache_sb(super_block *sb, shrink_request *sc);
void shrink_dcache_sb(super_block *sb);
// The last sweep of a super block's dentries at unmount; leaks are reported.
void shrink_dcache_for_umount(super_block *sb);
unsigned long vfs_pressure_ratio(unsigned long count);
// The pseudo name of a dentry without a place in a tree.
char *simple_dname(dentry *d, char *buffer, int buflen);

// Task contexts: the mount code moves roots, the name formatter reads both.
void chroot_fs_refs(const path *old_root, const path *new_root);
void get_fs_root_and_pwd_rcu(fs_struct *fs, path *root, path *pwd);

// The mount caches and hashes, and the initial root.
void mnt_init();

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
// Start-up of the open-file caches and "file-max" (vfs_caches_init).
void files_init();
void files_maxfiles_init();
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
