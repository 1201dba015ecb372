// The dentry cache: one dentry per name looked up, bound to an inode
// (positive) or to nothing (negative), found through one global hash salted
// with the parent, and kept on its super block's LRU when unused.
#pragma once

#include <vorna/atomic.h>
#include <vorna/list.h>
#include <vorna/list_bl.h>
#include <vorna/lockref.h>
#include <vorna/rcupdate.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct inode;
struct super_block;
struct vfsmount;
struct path;
struct file;
struct list_lru;
struct shrink_request;
struct wait_queue_head;

void vfs_caches_init_early();
void vfs_caches_init();

// A name component: length, hash and the bytes (not necessarily NUL-terminated
// at the length). Length and hash read together are the 64-bit hash-and-length
// value, length in the upper half as on this big-endian processor.
struct qstr {
	u32 len;
	u32 hash;
	const char *name;
};

#define QSTR_INIT(n, l) { .len = (l), .hash = 0, .name = (n) }

static inline constexpr u64 hashlen_create(u32 hash, u32 len) { return (static_cast<u64>(len) << 32) | hash; }
static inline constexpr u32 hashlen_hash(u64 hashlen) { return static_cast<u32>(hashlen); }
static inline constexpr u32 hashlen_len(u64 hashlen) { return static_cast<u32>(hashlen >> 32); }
static inline constexpr u64 qstr_hash_len(const qstr &q) { return hashlen_create(q.hash, q.len); }

// The name hash, salted with the parent dentry's address for the cache: one
// pass of shifts, adds and a multiply per byte, then a final multiply that
// spreads the bits into the top ones the bucket choice uses.
static inline u32 partial_name_hash(u32 h, unsigned char c) { return (h + (c << 4) + (c >> 4)) * 11; }
static inline u32 end_name_hash(u32 h) { return h * 0x61C88647u; }
static inline u32 init_name_hash(const void *salt) { return static_cast<u32>(reinterpret_cast<uintptr_t>(salt)); }

[[nodiscard]] static inline u32 full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u32 h = init_name_hash(salt);

	while (len--)
		h = partial_name_hash(h, static_cast<unsigned char>(*name++));
	return end_name_hash(h);
}

// Length (upper half) and hash of a NUL-terminated name.
[[nodiscard]] static inline u64 hashlen_string(const void *salt, const char *name)
{
	u32 h = init_name_hash(salt), len = 0;

	for (; name[len]; len++)
		h = partial_name_hash(h, static_cast<unsigned char>(name[len]));
	return hashlen_create(end_name_hash(h), len);
}

// Length and hash of the path component at name, ended by '/' or NUL.
[[nodiscard]] static inline u64 hash_name(const void *salt, const char *name)
{
	u32 h = init_name_hash(salt), len = 0;

	for (char c; (c = name[len]) && c != '/'; len++)
		h = partial_name_hash(h, static_cast<unsigned char>(c));
	return hashlen_create(end_name_hash(h), len);
}

// Names of 36 bytes or more live outside the dentry, shared by renames and
// snapshots through the count.
constexpr unsigned int DNAME_INLINE_LEN = 36;

struct long_name_block {
	atomic_t count;
	rcu_head head;
	char name[];		// length + 1 bytes, NUL-terminated
};

// Dentry flags.
constexpr u32 DF_HAS_HASH_OP = 0x1;
constexpr u32 DF_HAS_COMPARE_OP = 0x2;
constexpr u32 DF_HAS_REVALIDATE_OP = 0x4;
constexpr u32 DF_HAS_DELETE_OP = 0x8;
constexpr u32 DF_HAS_PRUNE_OP = 0x10;
constexpr u32 DF_UNCONNECTED = 0x20;		// may not be connected to its tree (file handle)
constexpr u32 DF_RECENT = 0x40;			// used since the LRU last passed it
constexpr u32 DF_NO_CACHE = 0x80;		// drop at the last reference
constexpr u32 DF_NO_MOUNT = 0x100;
constexpr u32 DF_SWEPT = 0x200;
constexpr u32 DF_ON_SHRINK_LIST = 0x400;	// the list's owner frees it
constexpr u32 DF_HAS_WEAK_REVALIDATE_OP = 0x800;
constexpr u32 DF_PARENT_WATCHED = 0x2000;
constexpr u32 DF_KILLED = 0x4000;
constexpr u32 DF_MOUNTPOINT = 0x8000;
constexpr u32 DF_AUTOMOUNT = 0x10000;
constexpr u32 DF_MANAGED = 0x20000;
constexpr u32 DF_ON_LRU = 0x40000;		// counted on the super block's LRU
constexpr u32 DF_TYPE_SHIFT = 19;
constexpr u32 DF_TYPE_MASK = 0x7u << DF_TYPE_SHIFT;
constexpr u32 DF_HAS_REAL_OP = 0x800000;
constexpr u32 DF_IN_LOOKUP = 0x1000000;
constexpr u32 DF_CURSOR = 0x2000000;
constexpr u32 DF_NO_RCU_FREE = 0x4000000;

// The bits derived from an installed operation table.
constexpr u32 DF_OP_FLAGS = DF_HAS_HASH_OP | DF_HAS_COMPARE_OP | DF_HAS_REVALIDATE_OP | DF_HAS_DELETE_OP |
			    DF_HAS_PRUNE_OP | DF_HAS_WEAK_REVALIDATE_OP | DF_HAS_REAL_OP;
static_assert(DF_OP_FLAGS == 0x0080081F);
static_assert(DF_TYPE_MASK == 0x00380000);

// The type field, derived from the bound inode.
constexpr u32 DE_TYPE_NEGATIVE = 0u << DF_TYPE_SHIFT;
constexpr u32 DE_TYPE_DIR = 2u << DF_TYPE_SHIFT;
constexpr u32 DE_TYPE_LOOKUPLESS_DIR = 3u << DF_TYPE_SHIFT;
constexpr u32 DE_TYPE_REGULAR = 4u << DF_TYPE_SHIFT;
constexpr u32 DE_TYPE_SPECIAL = 5u << DF_TYPE_SHIFT;
constexpr u32 DE_TYPE_SYMLINK = 6u << DF_TYPE_SHIFT;
static_assert(DE_TYPE_DIR == 0x100000 && DE_TYPE_SYMLINK == 0x300000);

struct dentry;

// Which underlying object d_real is asked for.
enum d_real_type {
	D_REAL_DATA,
	D_REAL_METADATA,
};

// What a file system may add to its dentries; every slot may be null.
struct dentry_ops {
	int (*d_revalidate)(inode *dir, const qstr *name, dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(dentry *dentry, unsigned int flags);
	int (*d_hash)(const dentry *dentry, qstr *name);
	int (*d_compare)(const dentry *dentry, unsigned int len, const char *str, const qstr *name);
	int (*d_delete)(const dentry *dentry);		// true: do not cache
	int (*d_init)(dentry *dentry);			// non-zero aborts the allocation
	void (*d_release)(dentry *dentry);
	void (*d_prune)(dentry *dentry);
	void (*d_iput)(dentry *dentry, inode *inode);	// instead of the plain iput
	char *(*d_dname)(dentry *dentry, char *buffer, int buflen);
	vfsmount *(*d_automount)(path *path);
	int (*d_manage)(const path *path, bool lockless);
	dentry *(*d_real)(dentry *dentry, d_real_type type);
	bool (*d_alias_move_trylock)(dentry *alias);
	void (*d_alias_move_unlock)(dentry *alias);
};

struct dentry {
	u32 d_flags;			// under d_lock
	seqcount_t d_seq;		// odd while name, parent, inode or type change
	hlist_bl_node d_hash;		// global bucket or the super block's roots
	dentry *d_parent;		// a root points to itself
	qstr d_name;
	inode *d_inode;			// null: negative
	char d_iname[DNAME_INLINE_LEN];	// short names; last byte always 0
	const dentry_ops *d_op;
	super_block *d_sb;
	unsigned long d_time;		// the file system's revalidation data
	void *d_fsdata;
	lockref d_lockref;		// count -128: dead
	union {
		list_head d_lru;	// super block LRU or a shrink list
		wait_queue_head *d_wait;	// while in parallel lookup
	};
	hlist_node d_sib;		// in the parent's children
	hlist_head d_children;
	union {
		hlist_node d_alias;		// in the inode's aliases
		hlist_bl_node d_in_lookup_hash;	// in parallel_lookup_table
		rcu_head d_rcu;
	};
};

// A stable copy of a dentry's name: the short name copied, a long one shared.
struct dentry_name_copy {
	qstr name;
	char inline_name[DNAME_INLINE_LEN];
};


// The lock of a dentry is the lock of its count.
static inline spinlock_t *dentry_lock(dentry *d) { return &d->d_lockref.lock; }

static inline bool d_unhashed(const dentry *d) { return hlist_bl_unhashed(&d->d_hash); }
static inline bool d_unlinked(const dentry *d) { return d_unhashed(d) && d->d_parent != d; }
static inline bool IS_ROOT(const dentry *d) { return d == d->d_parent; }
static inline bool d_mountpoint(const dentry *d) { return READ_ONCE(d->d_flags) & DF_MOUNTPOINT; }
static inline bool d_in_lookup(const dentry *d) { return d->d_flags & DF_IN_LOOKUP; }
static inline bool d_managed(const dentry *d) { return d->d_flags & (DF_MOUNTPOINT | DF_AUTOMOUNT | DF_MANAGED); }
static inline u32 __d_entry_type(const dentry *d) { return READ_ONCE(d->d_flags) & DF_TYPE_MASK; }
static inline bool d_is_miss(const dentry *d) { return __d_entry_type(d) == DE_TYPE_NEGATIVE; }
static inline bool d_is_negative(const dentry *d) { return d_is_miss(d); }
static inline bool d_is_positive(const dentry *d) { return !d_is_negative(d); }
static inline bool d_can_lookup(const dentry *d) { return __d_entry_type(d) == DE_TYPE_DIR; }
static inline bool d_is_dir(const dentry *d)
{
	return d_can_lookup(d) || __d_entry_type(d) == DE_TYPE_LOOKUPLESS_DIR;
}
static inline bool d_is_symlink(const dentry *d) { return __d_entry_type(d) == DE_TYPE_SYMLINK; }
static inline bool d_is_reg(const dentry *d) { return __d_entry_type(d) == DE_TYPE_REGULAR; }
static inline bool d_is_special(const dentry *d) { return __d_entry_type(d) == DE_TYPE_SPECIAL; }
static inline inode *d_inode(const dentry *d) { return d->d_inode; }
static inline inode *d_inode_rcu(const dentry *d) { return READ_ONCE(d->d_inode); }
static inline bool d_really_is_negative(const dentry *d) { return !d->d_inode; }
static inline bool d_really_is_positive(const dentry *d) { return d->d_inode; }
static inline unsigned int d_count(const dentry *d) { return static_cast<unsigned int>(d->d_lockref.count); }

// A new reference; the caller already holds one, or d_lock.
static inline dentry *dget_dlock(dentry *d)
{
	d->d_lockref.count++;
	return d;
}
static inline dentry *dget(dentry *d)
{
	if (d)
		lockref_get(&d->d_lockref);
	return d;
}

// Allocation and lifetime.
[[nodiscard]] dentry *d_alloc(dentry *parent, const qstr *name);
[[nodiscard]] dentry *d_alloc_name(dentry *parent, const char *name);
[[nodiscard]] dentry *d_alloc_anon(super_block *sb);
[[nodiscard]] dentry *d_alloc_pseudo(super_block *sb, const qstr *name);
dentry *dget_parent(dentry *d);
void dput(dentry *d);
void d_prune_aliases(inode *inode);
void d_mark_dontcache(inode *inode);
void set_default_d_op(super_block *sb, const dentry_ops *ops);
void take_dentry_name_snapshot(dentry_name_copy *snapshot, dentry *d);
void release_dentry_name_snapshot(dentry_name_copy *snapshot);

// Hashing and lookup.
[[nodiscard]] dentry *d_lookup(const dentry *parent, const qstr *name);
[[nodiscard]] dentry *d_hash_and_lookup(dentry *parent, qstr *name);
void d_rehash(dentry *d);
void d_drop(dentry *d);

// Tree changes and walks.
// Moves d into target's place (a rename): d takes target's parent and name,
// target becomes unhashed.
void d_move(dentry *d, dentry *target);
// True when new_dentry is old_dentry or lies below it.
bool is_subdir(dentry *new_dentry, dentry *old_dentry);
// Kills every unused dentry below parent (parent stays).
void shrink_dcache_parent(dentry *parent);
// Drops the pinning reference of every hashed positive dentry below parent.
void d_genocide(dentry *parent);
// After unlink or rmdir: negative when unshared, else unhashed.
void d_delete(dentry *d);


// Binding inodes.
void d_instantiate(dentry *d, inode *inode);
void d_instantiate_new(dentry *d, inode *inode);
[[nodiscard]] dentry *d_make_root(inode *root_inode);
void d_add(dentry *d, inode *inode);
[[nodiscard]] dentry *d_splice_alias(inode *inode, dentry *d);
[[nodiscard]] dentry *d_splice_alias_ops(inode *inode, dentry *d, const dentry_ops *ops);
[[nodiscard]] dentry *d_obtain_alias(inode *inode);
[[nodiscard]] dentry *d_obtain_root(inode *inode);
[[nodiscard]] dentry *d_add_ci(dentry *d, inode *inode, qstr *name);
[[nodiscard]] dentry *d_find_alias(inode *inode);
[[nodiscard]] dentry *d_find_any_alias(inode *inode);
unsigned long d_parent_ino(dentry *d);
void d_mark_tmpfile(file *f, inode *inode);
void d_tmpfile(file *f, inode *inode);
