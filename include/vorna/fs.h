// File-system core: the helpers file operations share.
#pragma once

#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/errseq.h>
#include <vorna/fs_types.h>
#include <vorna/list.h>
#include <vorna/llist.h>
#include <vorna/mutex.h>
#include <vorna/spinlock.h>
#include <vorna/super.h>
#include <vorna/task_work.h>
#include <vorna/types.h>
#include <vorna/uio.h>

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

struct address_space;
struct cred;
struct file_lease;
struct file_lock;
struct file_owner;
struct inode;
struct iov_iter;
struct kiocb;
struct module;
struct pipe_info;
struct poll_queue_table;
struct readdir_context;
struct seq_file;
struct vm_area_desc;
struct vm_area_struct;

// The readahead window of an open file (all counts in pages).
struct file_ra_state {
	unsigned long start;	// first page of the current window
	unsigned int size;	// pages in the window
	unsigned int async_size;	// pages at the end whose access starts the next window
	unsigned int max_pages;	// largest window; 0 disables readahead
	u16 order;		// folio-order hint
	u16 miss_count;		// mapped-access misses
	loff_t prev_position;	// position after the last read, -1 before any
};

// The reference count of an open file: one less than the number of
// references, so a new file starts at 0; the negative zones mark saturation,
// release and death.
struct file_ref {
	atomic_t refcnt;
};

constexpr int FILE_REF_ONEREF = 0x00000000;
constexpr int FILE_REF_MAXREF = 0x7fffffff;
constexpr int FILE_REF_SATURATED = static_cast<int>(0xa0000000);
constexpr int FILE_REF_RELEASED = static_cast<int>(0xc0000000);
constexpr int FILE_REF_DEAD = static_cast<int>(0xe0000000);
constexpr int FILE_REF_NOREF = static_cast<int>(0xffffffff);

// Mode bits of an open file (file.f_mode).
constexpr unsigned int FM_READ = 0x1;
constexpr unsigned int FM_WRITE = 0x2;
constexpr unsigned int FM_SEEKABLE = 0x4;
constexpr unsigned int FM_PREAD = 0x8;
constexpr unsigned int FM_PWRITE = 0x10;
constexpr unsigned int FM_ATOMIC_WRITE = 0x80;
constexpr unsigned int FM_HASH32 = 0x200;
constexpr unsigned int FM_HASH64 = 0x400;
constexpr unsigned int FM_NO_TIME_UPDATE = 0x800;
constexpr unsigned int FM_RANDOM = 0x1000;
constexpr unsigned int FM_PATH_ONLY = 0x4000;
constexpr unsigned int FM_ATOMIC_POS = 0x8000;
constexpr unsigned int FM_WRITER = 0x10000;
constexpr unsigned int FM_CAN_READ = 0x20000;
constexpr unsigned int FM_CAN_WRITE = 0x40000;
constexpr unsigned int FM_OPENED = 0x80000;
constexpr unsigned int FM_CREATED = 0x100000;
constexpr unsigned int FM_STREAM = 0x200000;
constexpr unsigned int FM_CAN_DIRECT = 0x400000;
constexpr unsigned int FM_NO_REUSE = 0x800000;
constexpr unsigned int FM_BACKING = 0x1000000;
constexpr unsigned int FM_NOTIFY_NONE = 0x2000000;
constexpr unsigned int FM_NOTIFY_NO_PERM = 0x4000000;
constexpr unsigned int FM_NOWAIT = 0x8000000;
constexpr unsigned int FM_UNMOUNT_ON_CLOSE = 0x10000000;
constexpr unsigned int FM_UNCOUNTED = 0x20000000;
// The two-bit notification field: 0 all events, FM_NOTIFY_NO_PERM no
// permission events, FM_NOTIFY_NONE alone none.
constexpr unsigned int FM_NOTIFY_MASK = FM_NOTIFY_NONE | FM_NOTIFY_NO_PERM;

// One open file.
struct file {
	spinlock_t f_lock;	// open-flag changes, advice bits, the owner record
	unsigned int f_mode;	// FM_*
	const struct file_operations *f_op;
	address_space *f_mapping;	// where the data is cached
	void *private_data;	// the driver's or file system's
	inode *f_inode;		// of the opened dentry
	unsigned int f_flags;	// open flags, without the create-time ones
	unsigned int f_iocb_flags;	// what every request on this file starts from (IOCB_*)
	const cred *f_cred;	// the opener's, referenced
	file_owner *f_owner;	// signal-driven I/O owner, made on demand
	path f_path;		// both referenced while opened
	union {
		mutex f_pos_lock;	// position updates of FM_ATOMIC_POS files
		u64 f_pipe;		// pipes' own counter
	};
	loff_t f_pos;
	errseq_value f_wb_err;	// mapping's write-back error seen at open
	errseq_value f_sb_err;	// super block's write-back error seen at open
	hlist_head *f_ep;	// epoll items watching this file
	union {
		file_ra_state f_ra;		// while open
		callback_record f_task_work;	// deferred release on return to user mode
		lockless_list_node f_llist;	// deferred release by the work queue
		void *f_freeptr;		// the object cache's, while free
	};
	file_ref f_ref;
};

static inline inode *file_inode(const file *f) { return f->f_inode; }

// A file a stacking file system opens underneath: the user-visible location
// follows the file.
struct backing_file {
	::file file;
	path user_path;
};

// fop_flags bits.
constexpr unsigned int FOP_BUFFER_WASYNC = 0x2;	// asynchronous buffered writes
constexpr unsigned int FOP_UNSIGNED_OFFSET = 0x20;	// negative positions are valid
constexpr unsigned int FOP_DONTCACHE = 0x80;	// the uncached request flag is accepted

// What a driver or file system does with its open files.
struct file_operations {
	module *owner;
	unsigned int fop_flags;
	loff_t (*llseek)(file *f, loff_t offset, int whence);
	ssize_t (*read)(file *f, char __user *buf, size_t count, loff_t *pos);
	ssize_t (*write)(file *f, const char __user *buf, size_t count, loff_t *pos);
	ssize_t (*read_iter)(kiocb *iocb, iov_iter *to);
	ssize_t (*write_iter)(kiocb *iocb, iov_iter *from);
	int (*iopoll)(kiocb *iocb, void *batch, unsigned int flags);
	int (*readdir)(file *f, readdir_context *ctx);
	unsigned int (*poll)(file *f, poll_queue_table *pt);
	long (*unlocked_ioctl)(file *f, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(file *f, unsigned int cmd, unsigned long arg);
	int (*mmap)(file *f, vm_area_struct *vma);
	int (*open)(inode *ino, file *f);
	int (*flush)(file *f, void *owner_id);
	int (*release)(inode *ino, file *f);
	int (*fsync)(file *f, loff_t start, loff_t end, int datasync);
	int (*fasync)(int fd, file *f, int on);
	int (*lock)(file *f, int cmd, file_lock *fl);
	unsigned long (*get_unmapped_area)(file *f, unsigned long addr, unsigned long len, unsigned long pgoff,
					   unsigned long flags);
	int (*check_flags)(int flags);
	int (*flock)(file *f, int cmd, file_lock *fl);
	ssize_t (*splice_write)(pipe_info *pipe, file *out, loff_t *pos, size_t len, unsigned int flags);
	ssize_t (*splice_read)(file *in, loff_t *pos, pipe_info *pipe, size_t len, unsigned int flags);
	void (*splice_eof)(file *f);
	int (*setlease)(file *f, int arg, file_lease **lease, void **priv);
	long (*fallocate)(file *f, int mode, loff_t offset, loff_t len);
	void (*show_fdinfo)(seq_file *m, file *f);
	ssize_t (*copy_file_range)(file *in, loff_t pos_in, file *out, loff_t pos_out, size_t len,
				   unsigned int flags);
	loff_t (*remap_file_range)(file *in, loff_t pos_in, file *out, loff_t pos_out, loff_t len,
				   unsigned int remap_flags);
	int (*fadvise)(file *f, loff_t offset, loff_t len, int advice);
	int (*uring_cmd)(void *cmd, unsigned int issue_flags);
	int (*uring_cmd_iopoll)(void *cmd, void *batch, unsigned int poll_flags);
	int (*mmap_prepare)(vm_area_desc *desc);
};

// Request flags of a kiocb (the per-call RWF_ flags share their values).
constexpr int IOCB_HIPRI = 0x1;		// polled completion
constexpr int IOCB_DSYNC = 0x2;		// data sync after the write
constexpr int IOCB_SYNC = 0x4;		// full sync after the write
constexpr int IOCB_NOWAIT = 0x8;	// do not block
constexpr int IOCB_APPEND = 0x10;	// write at the end of the file
constexpr int IOCB_ATOMIC = 0x40;	// untorn write
constexpr int IOCB_DONTCACHE = 0x80;	// drop the pages after the transfer
constexpr int IOCB_NOSIGNAL = 0x100;	// no SIGPIPE
constexpr int IOCB_DIRECT = 0x20000;	// bypass the page cache
constexpr int IOCB_WRITE = 0x40000;	// the request is a write
constexpr int IOCB_DIO_CALLER_COMP = 0x400000;	// the issuer completes direct I/O

// Per-call flags of preadv2/pwritev2 and the iterator entry points.
constexpr int RWF_HIPRI = 0x1;
constexpr int RWF_DSYNC = 0x2;
constexpr int RWF_SYNC = 0x4;
constexpr int RWF_NOWAIT = 0x8;
constexpr int RWF_APPEND = 0x10;
constexpr int RWF_NOAPPEND = 0x20;
constexpr int RWF_ATOMIC = 0x40;
constexpr int RWF_DONTCACHE = 0x80;
constexpr int RWF_NOSIGNAL = 0x100;
constexpr int RWF_SUPPORTED = RWF_HIPRI | RWF_DSYNC | RWF_SYNC | RWF_NOWAIT | RWF_APPEND | RWF_NOAPPEND |
			      RWF_ATOMIC | RWF_DONTCACHE | RWF_NOSIGNAL;
static_assert(RWF_SUPPORTED == 0x1ff);

struct wait_page_queue;

// One read or write request.
struct kiocb {
	file *ki_filp;
	loff_t ki_pos;		// where the transfer starts; the operation advances it
	void (*ki_complete)(kiocb *iocb, long ret);	// null for synchronous requests
	void *ki_private;
	int ki_flags;		// IOCB_*
	u16 ki_ioprio;		// class in bits 13-15, level in bits 0-2
	u8 ki_write_stream;
	union {
		wait_page_queue *ki_waitq;	// asynchronous buffered read
		ssize_t (*dio_complete)(void *data);	// direct I/O completed by the issuer
	};
};

static inline bool is_sync_kiocb(const kiocb *iocb) { return !iocb->ki_complete; }

// Allocation and release of open files.
// A counted, empty file (ENFILE at "file-max" for callers without
// CAP_SYS_ADMIN, ENOMEM).
[[nodiscard]] file *alloc_empty_file(unsigned int flags, const cred *c);
// The same, neither limited nor counted (FM_UNCOUNTED).
[[nodiscard]] file *alloc_empty_file_noaccount(unsigned int flags, const cred *c);
// An empty backing file (FM_BACKING, uncounted).
[[nodiscard]] file *alloc_empty_backing_file(unsigned int flags, const cred *c);
// Fills an empty file as opened on p, whose references become the file's.
void file_init_path(file *f, const path *p, const file_operations *fop);
// An opened file on base's location sharing its address space.
[[nodiscard]] file *alloc_file_clone(file *base, unsigned int flags, const file_operations *fop);
// The user-visible location of a backing file.
const path *backing_file_user_path(const file *f);
void backing_file_set_user_path(file *f, const path *p);

// A further reference while one is held.
file *get_file(file *f);
// A reference on the file in a shared slot, read under RCU; null when empty.
file *get_file_rcu(file **slot);
// One try of get_file_rcu: null where it would start again.
file *get_file_active(file **slot);
// Drops a reference; the last one releases the file on the way back to user
// mode, or from a work item one tick later.
void fput(file *f);
// Drops a reference; the last one releases the file at once.
void __fput_sync(file *f);
// As fput and __fput_sync, with a fast path for the sole reference (close).
void fput_close(file *f);
void fput_close_sync(file *f);
// Runs the pending deferred releases now and waits for the work item.
void flush_delayed_fput();
// The "file-max" limit.
unsigned long get_max_files();

// Read and write dispatch: bytes moved or a negative error.
int rw_verify_area(int read_write, file *f, const loff_t *ppos, size_t count);
ssize_t vfs_read(file *f, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(file *f, const char __user *buf, size_t count, loff_t *pos);
ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count);
ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count);
ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos);
ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos);
ssize_t vfs_iter_read(file *f, iov_iter *iter, loff_t *ppos, int flags);
ssize_t vfs_iter_write(file *f, iov_iter *iter, loff_t *ppos, int flags);
ssize_t vfs_iocb_iter_read(file *f, kiocb *iocb, iov_iter *iter);
ssize_t vfs_iocb_iter_write(file *f, kiocb *iocb, iov_iter *iter);
// The kernel's own transfers, through read_iter/write_iter only.
ssize_t __kernel_read(file *f, void *buf, size_t count, loff_t *pos);
ssize_t kernel_read(file *f, void *buf, size_t count, loff_t *pos);
ssize_t __kernel_write_iter(file *f, iov_iter *from, loff_t *pos);
ssize_t __kernel_write(file *f, const void *buf, size_t count, loff_t *pos);
ssize_t kernel_write(file *f, const void *buf, size_t count, loff_t *pos);
// A synchronous request on f with the file's request flags and the caller's priority.
void init_sync_kiocb(kiocb *iocb, file *f);
// Adds per-call RWF_ flags to a request (rw_type READ or WRITE): 0 or an error.
int kiocb_set_rw_flags(kiocb *ki, int flags, int rw_type);
// The I/O priority of the caller's requests.
u16 get_current_ioprio();
// Write limits for file systems' write_iter: the bytes to write (the iterator
// cut to them) or an error.
ssize_t generic_write_checks(kiocb *iocb, iov_iter *from);
int generic_write_checks_count(kiocb *iocb, loff_t *count);
int generic_write_check_limits(file *f, loff_t pos, loff_t *count);
int generic_atomic_write_valid(kiocb *iocb, iov_iter *iter);

// The file open as descriptor fd of the current task, with a reference; null
// when fd names none or a location-only file. fput drops the reference.
file *fget(unsigned int fd);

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
