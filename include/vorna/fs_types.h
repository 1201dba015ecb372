// Inodes and their page-cache mappings: the records every file system fills, the
// operation tables, and the helpers over a mapping's tree of shared areas.
#pragma once

#include <vorna/atomic.h>
#include <vorna/atomic64.h>
#include <vorna/errno.h>
#include <vorna/errseq.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/rbtree.h>
#include <vorna/rcupdate.h>
#include <vorna/rwsem.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/stat.h>
#include <vorna/time64.h>
#include <vorna/types.h>
#include <vorna/xarray.h>

struct cdev;
struct delayed_call;
struct dentry;
struct fiemap_extent_info;
struct file;
struct file_kattr;
struct file_lock_ctx;
struct file_operations;
struct folio;
struct fsnotify_mark_connector;
struct iattr;
struct inode;
struct iov_iter;
struct kiocb;
struct kstat;
struct mnt_idmap;
struct offset_ctx;
struct path;
struct pipe_info;
struct posix_acl;
struct readahead_control;
struct super_block;
struct swap_info_struct;
struct wb_ctx;
struct writeback_control;

// Page-cache operations of a mapping, called by the page cache, readahead,
// writeback, reclaim, migration, direct I/O and swap files.
struct mapping_operations {
	int (*read_folio)(file *f, folio *fo);
	int (*writepages)(struct address_space *mapping, writeback_control *wbc);
	bool (*dirty_folio)(struct address_space *mapping, folio *fo);
	void (*readahead)(readahead_control *rac);
	int (*write_begin)(kiocb *iocb, struct address_space *mapping, loff_t pos, unsigned int len, folio **foliop,
			   void **fsdata);
	int (*write_end)(kiocb *iocb, struct address_space *mapping, loff_t pos, unsigned int len, unsigned int copied,
			 folio *fo, void *fsdata);
	u64 (*bmap)(struct address_space *mapping, u64 block);
	void (*invalidate_folio)(folio *fo, size_t offset, size_t len);
	bool (*release_folio)(folio *fo, gfp_t gfp);
	void (*free_folio)(folio *fo);
	ssize_t (*direct_IO)(kiocb *iocb, iov_iter *iter);
	int (*migrate_folio)(struct address_space *mapping, folio *dst, folio *src, int mode);
	int (*launder_folio)(folio *fo);
	bool (*is_partially_uptodate)(folio *fo, size_t from, size_t count);
	void (*is_dirty_writeback)(folio *fo, bool *dirty, bool *writeback);
	int (*error_remove_folio)(struct address_space *mapping, folio *fo);
	int (*swap_activate)(swap_info_struct *sis, file *f, s64 *span);
	void (*swap_deactivate)(file *f);
	int (*swap_rw)(kiocb *iocb, iov_iter *iter);
};

// Mapping flags (bit numbers in address_space::flags).
constexpr unsigned int AS_STABLE_WRITES = 7;	// pages stay stable while under writeback

// A file's page cache: its folios, and the areas that map it shared or private.
struct address_space {
	inode *host;
	xarray i_pages;			// page index -> folio (or shadow entry)
	rw_semaphore invalidate_lock;	// page-cache invalidation against faults and reads
	gfp_t gfp_mask;			// allocation mask of page-cache pages
	atomic_t i_mmap_writable;	// writable shared mappings; negative: writes denied
	rb_root_cached i_mmap;		// interval tree of the areas mapping the file
	unsigned long nrpages;
	unsigned long resume_index;	// where cyclic writeback resumes
	const mapping_operations *a_ops;
	unsigned long flags;		// AS_* bits
	errseq_value wb_err;
	spinlock_t i_private_lock;
	list_head i_private_list;	// buffers of other inodes tied to this mapping
	rw_semaphore i_mmap_rwsem;	// guards i_mmap
	void *i_private_data;
};

// The i_mmap tree's lock, as the area code takes it around linking and unlinking.
static inline void i_mmap_lock_write(address_space *mapping) { down_write(&mapping->i_mmap_rwsem); }
static inline int i_mmap_trylock_write(address_space *mapping) { return down_write_trylock(&mapping->i_mmap_rwsem); }
static inline void i_mmap_unlock_write(address_space *mapping) { up_write(&mapping->i_mmap_rwsem); }
static inline void i_mmap_lock_read(address_space *mapping) { down_read(&mapping->i_mmap_rwsem); }
static inline int i_mmap_trylock_read(address_space *mapping) { return down_read_trylock(&mapping->i_mmap_rwsem); }
static inline void i_mmap_unlock_read(address_space *mapping) { up_read(&mapping->i_mmap_rwsem); }
static inline bool i_mmap_is_locked(address_space *mapping) { return rwsem_is_locked(&mapping->i_mmap_rwsem); }

// Whether any area maps the file.
static inline bool mapping_mapped(const address_space *mapping)
{
	return READ_ONCE(mapping->i_mmap.root.node) != nullptr;
}

// Writable shared mappings against write denial (a seal): the count is positive
// while such mappings exist and negative while writes are denied; each side
// refuses while the other holds it.

// A new writable shared mapping: 0, or -EPERM while writes are denied.
static inline int mapping_map_writable(address_space *mapping)
{
	return atomic_inc_unless_negative(&mapping->i_mmap_writable) ? 0 : -EPERM;
}

static inline void mapping_unmap_writable(address_space *mapping) { atomic_dec(&mapping->i_mmap_writable); }

// Deny new writable shared mappings: 0, or -EBUSY while one exists.
static inline int mapping_deny_writable(address_space *mapping)
{
	return atomic_dec_unless_positive(&mapping->i_mmap_writable) ? 0 : -EBUSY;
}

static inline void mapping_allow_writable(address_space *mapping) { atomic_inc(&mapping->i_mmap_writable); }

// Whether a writable shared mapping exists (writers then flush the data cache).
static inline bool mapping_writably_mapped(const address_space *mapping)
{
	return atomic_read(&mapping->i_mmap_writable) > 0;
}

static inline void mapping_set_stable_writes(address_space *mapping)
{
	mapping->flags |= 1ul << AS_STABLE_WRITES;
}

static inline void mapping_set_gfp_mask(address_space *mapping, gfp_t mask) { mapping->gfp_mask = mask; }
static inline gfp_t mapping_gfp_mask(const address_space *mapping) { return mapping->gfp_mask; }

// Directory-entry and attribute operations of an inode.
struct inode_operations {
	dentry *(*lookup)(inode *dir, dentry *d, unsigned int flags);
	const char *(*get_link)(dentry *d, inode *node, delayed_call *done);
	int (*permission)(mnt_idmap *idmap, inode *node, int mask);
	posix_acl *(*get_inode_acl)(inode *node, int type, bool rcu);
	int (*readlink)(dentry *d, char __user *buf, int len);
	int (*create)(mnt_idmap *idmap, inode *dir, dentry *d, umode_t mode, bool excl);
	int (*link)(dentry *old_dentry, inode *dir, dentry *new_dentry);
	int (*unlink)(inode *dir, dentry *d);
	int (*symlink)(mnt_idmap *idmap, inode *dir, dentry *d, const char *target);
	dentry *(*mkdir)(mnt_idmap *idmap, inode *dir, dentry *d, umode_t mode);
	int (*rmdir)(inode *dir, dentry *d);
	int (*mknod)(mnt_idmap *idmap, inode *dir, dentry *d, umode_t mode, dev_t dev);
	int (*rename)(mnt_idmap *idmap, inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry,
		      unsigned int flags);
	int (*setattr)(mnt_idmap *idmap, dentry *d, iattr *attr);
	int (*getattr)(mnt_idmap *idmap, const path *p, kstat *stat, u32 request_mask, unsigned int query_flags);
	ssize_t (*listxattr)(dentry *d, char *list, size_t size);
	int (*fiemap)(inode *node, fiemap_extent_info *fieinfo, u64 start, u64 len);
	int (*update_time)(inode *node, int kinds);
	int (*atomic_open)(inode *dir, dentry *d, file *f, unsigned int open_flag, umode_t create_mode);
	int (*tmpfile)(mnt_idmap *idmap, inode *dir, file *f, umode_t mode);
	posix_acl *(*get_acl)(mnt_idmap *idmap, dentry *d, int type);
	int (*set_acl)(mnt_idmap *idmap, dentry *d, posix_acl *acl, int type);
	int (*fileattr_set)(mnt_idmap *idmap, dentry *d, file_kattr *fa);
	int (*fileattr_get)(dentry *d, file_kattr *fa);
	offset_ctx *(*get_offset_ctx)(inode *node);
};

// Cached facts about an inode's operation tables (i_opflags).
constexpr u16 IOP_LOOKUP = 0x2;		// has lookup
constexpr u16 IOP_NOFOLLOW = 0x4;	// has no get_link
constexpr u16 IOP_XATTR = 0x8;		// the super block has extended-attribute handlers
constexpr u16 IOP_MGTIME = 0x20;	// multigrain timestamps

// Per-inode behaviour bits (i_flags).
constexpr u32 S_SYNC = 0x1;
constexpr u32 S_NOATIME = 0x2;
constexpr u32 S_APPEND = 0x4;
constexpr u32 S_IMMUTABLE = 0x8;
constexpr u32 S_SWAPFILE = 0x100;	// in use as swap space
constexpr u32 S_DIRSYNC = 0x40;
constexpr u32 S_NOCMTIME = 0x80;
constexpr u32 S_AUTOMOUNT = 0x800;
constexpr u32 S_NOSEC = 0x1000;		// nothing to strip before a write

// Inode state word (i_state), under i_lock.
constexpr u32 INO_INITIALISING = 0x1;
constexpr u32 INO_WRITEBACK_BUSY = 0x2;
constexpr u32 INO_LRU_ISOLATING = 0x4;
constexpr u32 INO_META_DIRTY = 0x10;
constexpr u32 INO_DATASYNC_META_DIRTY = 0x20;
constexpr u32 INO_PAGES_DIRTY = 0x40;
constexpr u32 INO_FREE_PENDING = 0x80;
constexpr u32 INO_EVICTING = 0x100;
constexpr u32 INO_CLEARED = 0x200;
constexpr u32 INO_RECENT = 0x400;
constexpr u32 INO_LINKABLE = 0x800;
constexpr u32 INO_TIMES_DIRTY = 0x1000;
constexpr u32 INO_WB_SWITCHING = 0x2000;
constexpr u32 INO_CREATING = 0x8000;
constexpr u32 INO_NO_CACHE = 0x10000;
constexpr u32 INO_FLUSH_QUEUED = 0x20000;
constexpr u32 INO_PINNING_WB = 0x40000;
constexpr u32 INO_DIRTY_KINDS = INO_META_DIRTY | INO_DATASYNC_META_DIRTY | INO_PAGES_DIRTY;
// State bits that keep an unused inode off the LRU.
constexpr u32 INO_NOT_LRU = INO_DIRTY_KINDS | INO_WRITEBACK_BUSY | INO_FREE_PENDING | INO_EVICTING | INO_TIMES_DIRTY;
static_assert(INO_NOT_LRU == 0x11F2);

// The ACL pointers' "not cached" marker.
#define ACL_NOT_CACHED (reinterpret_cast<posix_acl *>(~0ul))

// One file-system object.
struct inode {
	umode_t i_mode;
	u16 i_opflags;			// IOP_*
	kuid_t i_uid;
	kgid_t i_gid;
	u32 i_flags;			// S_* behaviour bits
	posix_acl *i_acl;		// or ACL_NOT_CACHED
	posix_acl *i_default_acl;
	const inode_operations *i_op;
	super_block *i_sb;
	address_space *i_mapping;	// normally &i_data
	unsigned long i_ino;
	// Changed only through set_nlink, inc_nlink, drop_nlink and clear_nlink.
	unsigned int __i_nlink;
	dev_t i_rdev;
	loff_t i_size;			// read and written under i_size_seqcount
	time64_t i_atime_sec;
	time64_t i_mtime_sec;
	time64_t i_ctime_sec;
	u32 i_atime_nsec;
	u32 i_mtime_nsec;
	u32 i_ctime_nsec;		// bit 31: change time queried (multigrain)
	u32 i_generation;
	spinlock_t i_lock;		// i_state, i_blocks, i_bytes, list membership
	u16 i_bytes;			// bytes used in the last, partial 512-byte block
	u8 i_blkbits;
	u8 i_write_hint;
	blkcnt_t i_blocks;
	seqcount_t i_size_seqcount;
	u32 i_state;			// INO_*
	rw_semaphore i_rwsem;
	unsigned long dirtied_at;	// jiffies of the first dirtying
	unsigned long times_dirtied_at;
	hlist_node i_hash;		// in the inode hash
	list_head io_link;		// on a writeback list
	::wb_ctx *wb_ctx;
	u32 wb_frn_winner;		// foreign-writeback detection
	u16 wb_frn_avg_time;
	u16 wb_frn_history;
	list_head i_lru;		// on the super block's inode LRU, or a dispose list
	list_head i_sb_list;		// on the super block's list of inodes
	list_head wb_link;
	union {
		hlist_head i_dentry;	// the dentries bound to the inode
		rcu_head i_rcu;		// while it is being freed
	};
	atomic64_t i_version;		// change attribute
	atomic64_t i_sequence;		// identity for futexes
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;		// open writers, or negative: write denials
	atomic_t i_readcount;
	union {
		const file_operations *i_fop;	// default operations for opens
		void (*free_inode)(inode *node);	// while being freed
	};
	file_lock_ctx *i_flctx;
	address_space i_data;
	union {
		list_head i_devices;
		int i_linklen;
	};
	union {
		pipe_info *i_pipe;
		::cdev *i_cdev;
		char *i_link;
		unsigned int i_dir_seq;
	};
	u32 i_fsnotify_mask;
	fsnotify_mark_connector *i_fsnotify_marks;
	void *i_private;
};

static inline unsigned int inode_nlink(const inode *node) { return READ_ONCE(node->__i_nlink); }

// The 64-bit size, read whole on this 32-bit machine.
static inline loff_t i_size_read(const inode *node)
{
	return read_seqcount_stable(&node->i_size_seqcount, [&] { return READ_ONCE(node->i_size); });
}

// Callers serialise writers (the inode lock).
static inline void i_size_write(inode *node, loff_t size)
{
	write_seqcount_begin(&node->i_size_seqcount);
	node->i_size = size;
	write_seqcount_end(&node->i_size_seqcount);
}

static inline bool inode_unhashed(const inode *node) { return hlist_unhashed(&node->i_hash); }

static inline timespec64 inode_get_atime(const inode *node) { return { node->i_atime_sec, static_cast<s32>(node->i_atime_nsec) }; }
static inline timespec64 inode_get_mtime(const inode *node) { return { node->i_mtime_sec, static_cast<s32>(node->i_mtime_nsec) }; }

// The change-time nanoseconds without the queried bit.
constexpr u32 I_CTIME_QUERIED = 1u << 31;
static inline timespec64 inode_get_ctime(const inode *node)
{
	return { node->i_ctime_sec, static_cast<s32>(READ_ONCE(node->i_ctime_nsec) & ~I_CTIME_QUERIED) };
}

static inline timespec64 inode_set_atime_to_ts(inode *node, timespec64 ts)
{
	node->i_atime_sec = ts.tv_sec;
	node->i_atime_nsec = static_cast<u32>(ts.tv_nsec);
	return ts;
}

static inline timespec64 inode_set_mtime_to_ts(inode *node, timespec64 ts)
{
	node->i_mtime_sec = ts.tv_sec;
	node->i_mtime_nsec = static_cast<u32>(ts.tv_nsec);
	return ts;
}

// Inode cache: allocation, references and eviction.
void inode_init_once(inode *node);
void address_space_init_once(address_space *mapping);
[[nodiscard]] int inode_init_always_gfp(super_block *sb, inode *node, gfp_t gfp);
[[nodiscard]] inode *alloc_inode(super_block *sb);
[[nodiscard]] inode *new_inode(super_block *sb);
void inode_sb_list_add(inode *node);
void unlock_new_inode(inode *node);
void discard_new_inode(inode *node);
void ihold(inode *node);
[[nodiscard]] inode *igrab(inode *node);
void iput(inode *node);
void iput_not_last(inode *node);
int inode_just_drop(inode *node);
void clear_inode(inode *node);
void destroy_inode(inode *node);
void evict_inodes(super_block *sb);
void inode_add_lru(inode *node);
void inode_set_flags(inode *node, unsigned int flags, unsigned int mask);
bool inode_needs_sync(inode *node);
void inode_nohighmem(inode *node);
static inline bool inode_dio_finished(inode *node) { return atomic_read(&node->i_dio_count) == 0; }
unsigned long get_nr_dirty_inodes();
void dump_mapping(const address_space *mapping);

// The inode hash.
unsigned int get_next_ino();
unsigned long iunique(super_block *sb, unsigned long max_reserved);
void __insert_inode_hash(inode *node, unsigned long hashval);
static inline void insert_inode_hash(inode *node) { __insert_inode_hash(node, node->i_ino); }
void __remove_inode_hash(inode *node);
static inline void remove_inode_hash(inode *node)
{
	if (!inode_unhashed(node))
		__remove_inode_hash(node);
}
[[nodiscard]] inode *iget_locked(super_block *sb, unsigned long ino);
[[nodiscard]] inode *iget5_locked(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
				  int (*set)(inode *, void *), void *data);
[[nodiscard]] inode *iget5_locked_rcu(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
				      int (*set)(inode *, void *), void *data);
[[nodiscard]] inode *inode_insert5(inode *node, unsigned long hashval, int (*test)(inode *, void *),
				   int (*set)(inode *, void *), void *data);
[[nodiscard]] inode *ilookup5_nowait(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
				     void *data);
[[nodiscard]] inode *ilookup5(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data);
[[nodiscard]] inode *ilookup(super_block *sb, unsigned long ino);
inode *find_inode_nowait(super_block *sb, unsigned long hashval, int (*match)(inode *, unsigned long, void *),
			 void *data);
inode *find_inode_rcu(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data);
inode *find_inode_by_ino_rcu(super_block *sb, unsigned long ino);
[[nodiscard]] int insert_inode_locked(inode *node);
[[nodiscard]] int insert_inode_locked4(inode *node, unsigned long hashval, int (*test)(inode *, void *), void *data);

// Times, link counts, ownership and special inodes.
timespec64 current_time(inode *node);
timespec64 timestamp_truncate(timespec64 t, inode *node);
timespec64 inode_set_ctime_to_ts(inode *node, timespec64 ts);
timespec64 inode_set_ctime_current(inode *node);
int inode_update_timestamps(inode *node, int kinds);
int generic_update_time(inode *node, int kinds);
int inode_update_time(inode *node, int kinds);
void touch_atime(const path *p);
bool atime_needs_update(const path *p, inode *node);
[[nodiscard]] int file_update_time(file *f);
[[nodiscard]] int file_update_time_flags(file *f, int iocb_flags);
void set_nlink(inode *node, unsigned int nlink);
void inc_nlink(inode *node);
void drop_nlink(inode *node);
void clear_nlink(inode *node);
void inode_init_owner(mnt_idmap *idmap, inode *node, const inode *dir, umode_t mode);
umode_t mode_strip_sgid(mnt_idmap *idmap, const inode *dir, umode_t mode);
bool in_group_or_capable(mnt_idmap *idmap, const inode *node, kgid_t gid);
bool inode_owner_or_capable(mnt_idmap *idmap, const inode *node);
void init_special_inode(inode *node, umode_t mode, dev_t rdev);

// Update kinds of inode_update_timestamps and the update_time operation.
constexpr int S_ATIME = 0x1;
constexpr int S_MTIME = 0x2;
constexpr int S_CTIME = 0x4;
constexpr int S_VERSION = 0x8;
