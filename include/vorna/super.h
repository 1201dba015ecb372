// Super blocks, file-system types and the mount configuration context.
#pragma once

#include <vorna/atomic.h>
#include <vorna/errseq.h>
#include <vorna/fs_types.h>
#include <vorna/list.h>
#include <vorna/list_bl.h>
#include <vorna/list_lru.h>
#include <vorna/mutex.h>
#include <vorna/percpu_rwsem.h>
#include <vorna/refcount.h>
#include <vorna/rcupdate.h>
#include <vorna/rwsem.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

struct backing_dev_info;
struct block_device;
struct cred;
struct dentry;
struct dentry_ops;
struct export_operations;
struct filesystem_type;
struct fs_context;
struct fs_param_spec;
struct fsnotify_sb_info;
struct module;
struct mtd_info;
struct net;
struct quotactl_ops;
struct dquot_operations;
struct seq_file;
struct shrinker;
struct shrink_request;
struct kstatfs;
struct user_namespace;
struct xattr_handler;

// Super-block flag bits (s_flags).
constexpr unsigned long SB_RDONLY = 0x00000001;
constexpr unsigned long SB_SYNCHRONOUS = 0x00000010;
constexpr unsigned long SB_MANDLOCK = 0x00000040;
constexpr unsigned long SB_DIRSYNC = 0x00000080;
constexpr unsigned long SB_NOATIME = 0x00000400;
constexpr unsigned long SB_NODIRATIME = 0x00000800;
constexpr unsigned long SB_SILENT = 0x00008000;
constexpr unsigned long SB_POSIXACL = 0x00010000;
constexpr unsigned long SB_DEAD = 0x00200000;
constexpr unsigned long SB_KERNMOUNT = 0x00400000;
constexpr unsigned long SB_I_VERSION = 0x00800000;
constexpr unsigned long SB_DYING = 0x01000000;
constexpr unsigned long SB_LAZYTIME = 0x02000000;
constexpr unsigned long SB_FORCE = 0x08000000;
constexpr unsigned long SB_NOSEC = 0x10000000;
constexpr unsigned long SB_BORN = 0x20000000;
constexpr unsigned long SB_ACTIVE = 0x40000000;
constexpr unsigned long SB_NOUSER = 0x80000000;

// Internal flag bits (s_iflags).
constexpr unsigned long SB_I_CGROUPWB = 0x00000001;
constexpr unsigned long SB_I_NOEXEC = 0x00000002;
constexpr unsigned long SB_I_NODEV = 0x00000004;
constexpr unsigned long SB_I_STABLE_WRITES = 0x00000008;
constexpr unsigned long SB_I_USERNS_VISIBLE = 0x00000010;
constexpr unsigned long SB_I_SKIP_SYNC = 0x00000100;
constexpr unsigned long SB_I_PERSB_BDI = 0x00000200;
constexpr unsigned long SB_I_TS_EXPIRY_WARNED = 0x00000400;
constexpr unsigned long SB_I_RETIRED = 0x00000800;
constexpr unsigned long SB_I_NOUMASK = 0x00001000;
constexpr unsigned long SB_I_NODATA_PERSIST = 0x00008000;

// Super-block operations; every slot is optional.
struct super_ops {
	inode *(*alloc_inode)(super_block *sb);
	void (*destroy_inode)(inode *node);
	void (*free_inode)(inode *node);
	void (*dirty_inode)(inode *node, int flags);
	int (*write_inode)(inode *node, writeback_control *wbc);
	int (*drop_inode)(inode *node);
	void (*evict_inode)(inode *node);
	void (*put_super)(super_block *sb);
	int (*sync_fs)(super_block *sb, int wait);
	int (*freeze_super)(super_block *sb, int who, const void *owner);
	int (*freeze_fs)(super_block *sb);
	int (*thaw_super)(super_block *sb, int who, const void *owner);
	int (*unfreeze_fs)(super_block *sb);
	int (*statfs)(dentry *d, kstatfs *buf);
	int (*remount_fs)(super_block *sb, int *flags, char *data);
	void (*umount_begin)(super_block *sb);
	int (*show_options)(seq_file *m, dentry *root);
	int (*show_devname)(seq_file *m, dentry *root);
	int (*show_path)(seq_file *m, dentry *root);
	int (*show_stats)(seq_file *m, dentry *root);
	ssize_t (*quota_read)(super_block *sb, int type, char *data, size_t len, loff_t off);
	ssize_t (*quota_write)(super_block *sb, int type, const char *data, size_t len, loff_t off);
	void **(*get_dquots)(inode *node);
	long (*nr_cached_objects)(super_block *sb, shrink_request *sc);
	long (*free_cached_objects)(super_block *sb, shrink_request *sc);
	int (*remove_bdev)(super_block *sb, block_device *bdev);
	void (*shutdown)(super_block *sb);
};

// Freeze levels: 1 writes, 2 page faults, 3 internal; SB_FREEZE_COMPLETE above them.
constexpr int SB_UNFROZEN = 0;
constexpr int SB_FREEZE_WRITE = 1;
constexpr int SB_FREEZE_PAGEFAULT = 2;
constexpr int SB_FREEZE_FS = 3;
constexpr int SB_FREEZE_COMPLETE = 4;
constexpr int SB_FREEZE_LEVELS = SB_FREEZE_COMPLETE - 1;

struct sb_writers {
	u16 frozen;			// freeze level
	int freeze_kcount;		// kernel holders
	int freeze_ucount;		// user-space holders
	const void *freeze_owner;
	percpu_rw_semaphore rw_sem[SB_FREEZE_LEVELS];	// "sb_writers", "sb_pagefaults", "sb_internal"
};

constexpr unsigned int SB_ID_LEN = 32;

// One instance of a file system.
struct super_block {
	list_head s_list;		// on the list of all super blocks; first
	dev_t s_dev;
	u8 s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	filesystem_type *s_type;
	const super_ops *s_op;
	const dquot_operations *dq_op;
	const quotactl_ops *s_qcop;
	const export_operations *s_export_op;
	unsigned long s_flags;		// SB_*
	unsigned long s_iflags;		// SB_I_*
	unsigned long s_magic;
	dentry *s_root;			// null until filled
	rw_semaphore s_umount;
	int s_count;			// passive references, under the super-block list lock
	atomic_t s_active;		// active references
	const xattr_handler *const *s_xattr;
	hlist_bl_head s_roots;		// alternate roots (bit-locked, like the dentry hash)
	list_head s_mounts;		// owned by the mount code
	block_device *s_bdev;
	file *s_bdev_file;
	backing_dev_info *s_bdi;
	mtd_info *s_mtd;
	hlist_node s_instances;		// on the type's list
	unsigned int s_quota_types;
	sb_writers s_writers;
	void *s_fs_info;
	u32 s_time_gran;		// nanoseconds
	time64_t s_time_min;
	time64_t s_time_max;
	u32 s_fsnotify_mask;
	fsnotify_sb_info *s_fsnotify_info;
	char s_id[SB_ID_LEN];
	u8 s_uuid[16];
	u8 s_uuid_len;
	char s_sysfs_name[37];
	unsigned int s_max_links;	// 0: no limit
	unsigned int s_d_flags;		// default flags of new dentries
	mutex s_vfs_rename_mutex;
	const char *s_subtype;		// freed with the record
	const dentry_ops *s_d_op;
	shrinker *s_shrink;
	atomic_long_t s_remove_count;	// unlinked inodes still in use
	int s_readonly_remount;
	errseq_value s_wb_err;
	workqueue *s_dio_done_wq;
	hlist_head s_pins;
	user_namespace *s_user_ns;	// no user namespaces yet: null is the initial one
	list_lru s_dentry_lru;
	list_lru s_inode_lru;
	rcu_head rcu;
	work_item destroy_work;
	mutex s_sync_lock;
	int s_stack_depth;
	spinlock_t s_inode_list_lock __aligned(SMP_CACHE_BYTES);
	list_head s_inodes;
	spinlock_t s_inode_wblist_lock;
	list_head s_inodes_wb;
};

// Type flags (fs_flags).
constexpr int FS_REQUIRES_DEV = 0x1;
constexpr int FS_HAS_SUBTYPE = 0x4;
constexpr int FS_USERNS_MOUNT = 0x8;
constexpr int FS_DISALLOW_NOTIFY_PERM = 0x10;
constexpr int FS_ALLOW_IDMAP = 0x20;
constexpr int FS_MGTIME = 0x40;
constexpr int FS_USERNS_ALLOWED = 0x400;

// A file-system type, defined statically by each file system.
struct filesystem_type {
	const char *name;		// no "."
	int fs_flags;
	int (*init_fs_context)(fs_context *fc);	// null: the legacy adapter
	const fs_param_spec *parameters;
	dentry *(*mount)(filesystem_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(super_block *sb);
	module *owner;
	filesystem_type *next;		// registry link; null while unregistered
	hlist_head fs_supers;
};

// One parameter being applied to a context.
enum fs_value_type : u8 {
	fs_value_is_undefined = 0,
	fs_value_is_flag = 1,
	fs_value_is_string = 2,
	fs_value_is_blob = 3,
	fs_value_is_filename = 4,
	fs_value_is_file = 5,
};

struct filename;
struct fs_param {
	const char *key;
	fs_value_type type;
	union {
		char *string;
		void *blob;
		::filename *name;
		::file *file;
	};
	size_t size;
	int dirfd;
};

// What a context is for, and how far it got.
enum fs_context_purpose : u8 {
	FS_CONTEXT_FOR_MOUNT = 0,
	FS_CONTEXT_FOR_SUBMOUNT = 1,
	FS_CONTEXT_FOR_RECONFIGURE = 2,
};

enum fs_context_phase : u8 {
	FS_CONTEXT_CREATE_PARAMS = 0,
	FS_CONTEXT_CREATING = 1,
	FS_CONTEXT_AWAITING_MOUNT = 2,
	FS_CONTEXT_AWAITING_RECONF = 3,
	FS_CONTEXT_RECONF_PARAMS = 4,
	FS_CONTEXT_RECONFIGURING = 5,
	FS_CONTEXT_FAILED = 6,
};

struct fs_context_ops {
	void (*free)(fs_context *fc);
	int (*dup)(fs_context *fc, fs_context *src_fc);
	int (*parse_param)(fs_context *fc, fs_param *param);
	int (*parse_monolithic)(fs_context *fc, void *data);
	int (*get_tree)(fs_context *fc);
	int (*reconfigure)(fs_context *fc);
};

// A context's message log: a ring of 8, shared with its duplicates.
struct fc_log {
	refcount_t usage;
	u8 head;
	u8 tail;
	u8 need_free;			// slots whose text must be freed
	module *owner;
	char *buffer[8];
};

// The parameters of one mount (or reconfiguration), collected step by step.
struct fs_context {
	const fs_context_ops *ops;
	mutex uapi_mutex;
	filesystem_type *fs_type;	// with a module reference
	void *fs_private;
	void *sget_key;
	dentry *root;			// referenced
	user_namespace *user_ns;	// null: the initial namespace
	net *net_ns;
	const cred *cred;		// referenced
	const char *log_prefix;		// the type name
	fc_log *log;			// null unless user space created the context
	const char *source;		// owned
	void *security;			// unused
	void *s_fs_info;		// moved into a new super block by sget_fc
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int s_iflags;
	fs_context_purpose purpose;
	fs_context_phase phase;
	bool need_free : 1;
	bool global : 1;
	bool oldapi : 1;
	bool exclusive : 1;
};

// The file-system registry.
[[nodiscard]] int register_filesystem(filesystem_type *fs);
int unregister_filesystem(filesystem_type *fs);
[[nodiscard]] filesystem_type *get_fs_type(const char *name);
filesystem_type *get_filesystem(filesystem_type *fs);
void put_filesystem(filesystem_type *fs);
int list_bdev_fs_names(char *buf, size_t size);

// Contexts.
[[nodiscard]] fs_context *fs_context_for_mount(filesystem_type *type, unsigned int sb_flags);
[[nodiscard]] fs_context *fs_context_for_reconfigure(dentry *d, unsigned int sb_flags, unsigned int sb_flags_mask);
[[nodiscard]] fs_context *fs_context_for_submount(filesystem_type *type, dentry *reference);
[[nodiscard]] fs_context *vfs_dup_fs_context(fs_context *fc);
void put_fs_context(fs_context *fc);
void vfs_clean_context(fs_context *fc);
[[nodiscard]] int finish_clean_context(fs_context *fc);
void fc_drop_locked(fs_context *fc);
void logfc(fc_log *log, const char *prefix, char level, const char *fmt, ...) __printf(4, 5);
#define errorfc(fc, fmt, ...) logfc((fc)->log, nullptr, 'e', fmt, ##__VA_ARGS__)
#define warnfc(fc, fmt, ...) logfc((fc)->log, nullptr, 'w', fmt, ##__VA_ARGS__)
#define infofc(fc, fmt, ...) logfc((fc)->log, nullptr, 'i', fmt, ##__VA_ARGS__)
// The same with the context's prefix (the type name).
#define errorf_prefixed(fc, fmt, ...) logfc((fc)->log, (fc)->log_prefix, 'e', fmt, ##__VA_ARGS__)
#define warnf_prefixed(fc, fmt, ...) logfc((fc)->log, (fc)->log_prefix, 'w', fmt, ##__VA_ARGS__)
[[nodiscard]] int vfs_parse_fs_param(fs_context *fc, fs_param *param);
[[nodiscard]] int vfs_parse_fs_param_source(fs_context *fc, fs_param *param);
[[nodiscard]] int vfs_parse_fs_qstr(fs_context *fc, const char *key, const char *value, size_t len);
[[nodiscard]] int vfs_parse_fs_string(fs_context *fc, const char *key, const char *value);
[[nodiscard]] int vfs_parse_monolithic_sep(fs_context *fc, void *data, char *(*sep)(char **));
[[nodiscard]] int generic_parse_monolithic(fs_context *fc, void *data);
[[nodiscard]] int parse_monolithic_mount_data(fs_context *fc, void *data);

// Super blocks.
[[nodiscard]] super_block *sget_fc(fs_context *fc, int (*test)(super_block *, fs_context *),
				   int (*set)(super_block *, fs_context *));
[[nodiscard]] super_block *sget(filesystem_type *type, int (*test)(super_block *, void *),
				int (*set)(super_block *, void *), int flags, void *data);
[[nodiscard]] int get_tree_nodev(fs_context *fc, int (*fill_super)(super_block *sb, fs_context *fc));
[[nodiscard]] int get_tree_single(fs_context *fc, int (*fill_super)(super_block *sb, fs_context *fc));
[[nodiscard]] int get_tree_keyed(fs_context *fc, int (*fill_super)(super_block *sb, fs_context *fc), void *key);
[[nodiscard]] int vfs_get_tree(fs_context *fc);
[[nodiscard]] int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
int set_anon_super(super_block *s, void *data);
int set_anon_super_fc(super_block *s, fs_context *fc);
void deactivate_super(super_block *s);
void deactivate_locked_super(super_block *s);
void put_super(super_block *s);
void generic_shutdown_super(super_block *sb);
void kill_anon_super(super_block *sb);
void kill_litter_super(super_block *sb);
void iterate_supers(void (*f)(super_block *sb, void *arg), void *arg);
void iterate_supers_type(filesystem_type *type, void (*f)(super_block *sb, void *arg), void *arg);
bool super_trylock_shared(super_block *sb);

// The read side of the write-freeze levels ("sb_writers").
static inline void __sb_start_write(super_block *sb, int level)
{
	percpu_down_read(&sb->s_writers.rw_sem[level - 1]);
}
static inline bool __sb_start_write_trylock(super_block *sb, int level)
{
	return percpu_down_read_trylock(&sb->s_writers.rw_sem[level - 1]);
}
static inline void __sb_end_write(super_block *sb, int level) { percpu_up_read(&sb->s_writers.rw_sem[level - 1]); }
static inline void sb_start_write(super_block *sb) { __sb_start_write(sb, SB_FREEZE_WRITE); }
static inline bool sb_start_write_trylock(super_block *sb) { return __sb_start_write_trylock(sb, SB_FREEZE_WRITE); }
static inline void sb_end_write(super_block *sb) { __sb_end_write(sb, SB_FREEZE_WRITE); }
static inline void sb_start_pagefault(super_block *sb) { __sb_start_write(sb, SB_FREEZE_PAGEFAULT); }
static inline void sb_end_pagefault(super_block *sb) { __sb_end_write(sb, SB_FREEZE_PAGEFAULT); }
static inline void sb_start_intwrite(super_block *sb) { __sb_start_write(sb, SB_FREEZE_FS); }
static inline void sb_end_intwrite(super_block *sb) { __sb_end_write(sb, SB_FREEZE_FS); }

static inline bool sb_rdonly(const super_block *sb) { return READ_ONCE(sb->s_flags) & SB_RDONLY; }
