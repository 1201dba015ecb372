// Descriptor tables: the small integers through which a task reaches its open
// files, shared by the tasks created with CLONE_FILES.
#pragma once

#include <vorna/atomic.h>
#include <vorna/cache.h>
#include <vorna/compiler.h>
#include <vorna/rcupdate.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/wait.h>

struct file;
struct kmem_cache;
struct task_struct;

// Descriptors of the table embedded in every files_struct: one word of bits.
constexpr unsigned int NR_OPEN_DEFAULT = 32;

// One generation of a table's arrays; replaced whole when the table grows.
struct fdtable {
	unsigned int max_fds;		// slots, a multiple of 32
	file **fd;			// slot array, read under RCU
	unsigned long *close_on_exec;
	unsigned long *open_fds;
	unsigned long *full_fds_bits;	// one bit per all-open word of open_fds
	rcu_head rcu;			// frees a replaced table
};

struct files_struct {
	atomic_t count;			// tasks sharing the table; 1 is private
	bool resize_in_progress;	// installers take the lock while set
	wait_queue_head resize_wait;
	fdtable *fdt;			// the current table, read under RCU
	fdtable fdtab;			// the embedded first table

	alignas(SMP_CACHE_BYTES) spinlock_t file_lock;	// allocation, closing, bitmaps, growth
	unsigned int next_fd;		// lowest descriptor that may be free
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	file *fd_array[NR_OPEN_DEFAULT];
};

// The result of a light lookup: the file with two flags in its low bits.
struct fd_handle {
	unsigned long word;
};
constexpr unsigned long FDPUT_FPUT = 0x1;	// a reference was taken
constexpr unsigned long FDPUT_POS_UNLOCK = 0x2;	// f_pos_lock was taken

static inline file *fd_file(fd_handle f) { return reinterpret_cast<file *>(f.word & ~(FDPUT_FPUT | FDPUT_POS_UNLOCK)); }
static inline bool fd_empty(fd_handle f) { return !f.word; }

// The table of the boot task.
extern files_struct init_files;
// Where tables come from ("files_cache").
extern kmem_cache *files_cachep;
// "nr_open": the largest table a task may have.
extern unsigned int sysctl_nr_open;
constexpr unsigned int NR_OPEN_MAX = 0x3fffffe0;	// bound of "nr_open"

// Reserves the lowest free descriptor below RLIMIT_NOFILE (O_CLOEXEC in flags
// marks it close-on-exec): it, -EMFILE or -ENOMEM.
[[nodiscard]] int get_unused_fd_flags(unsigned int flags);
// Releases a reserved descriptor that was never installed.
void put_unused_fd(unsigned int fd);
// Publishes f in the reserved descriptor fd; the caller's reference moves to the table.
void fd_install(unsigned int fd, file *f);

// fget accepting location-only files.
file *fget_raw(unsigned int fd);
// A referenced file of another task's descriptor; null for none.
file *fget_task(task_struct *task, unsigned int fd);
// The first open descriptor at or above *fd of task: its file, referenced,
// and the descriptor in *fd.
file *fget_task_next(task_struct *task, unsigned int *fd);
// Light lookups: no reference when the table is private.
fd_handle fdget(unsigned int fd);
fd_handle fdget_raw(unsigned int fd);
// fdget, and the position lock when the file needs it.
fd_handle fdget_pos(unsigned int fd);
void __f_unlock_pos(file *f);
// Ends a light lookup: drops what it took.
void fdput(fd_handle f);
void fdput_pos(fd_handle f);
bool file_seek_cur_needs_f_lock(file *f);

// dup3 without the system-call frame.
int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
// Detaches and closes descriptor fd: 0 or -EBADF.
int close_fd(unsigned int fd);
// Detaches fd and hands its file to the caller, who flushes and puts it; null when none.
file *file_close_fd(unsigned int fd);
file *file_close_fd_locked(files_struct *files, unsigned int fd);
// Installs a new reference on f at fd (null: closes fd) as dup3 does.
int replace_fd(unsigned int fd, file *f, unsigned int flags);
// A new descriptor at or above lowest for a new reference on f (F_DUPFD).
int f_dupfd(unsigned int lowest, file *f, unsigned int flags);
// Receives a file from outside: a new descriptor whose number is stored at ufd.
int receive_fd(file *f, int __user *ufd, unsigned int flags);
int receive_fd_replace(int new_fd, file *f, unsigned int flags);
// Calls f for each installed file from start on: the first non-zero result or 0.
int iterate_fd(files_struct *files, unsigned int start, int (*f)(const void *arg, file *f, unsigned int fd),
	       const void *arg);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);

// The copy of a table made at fork and by unsharing, leaving out the
// descriptors from first to last (none when first > last); an error pointer on failure.
[[nodiscard]] files_struct *dup_fd(files_struct *old, unsigned int first, unsigned int last);
// Gives the task at fork its table: shared with CLONE_FILES, else copied.
[[nodiscard]] int copy_files(unsigned long clone_flags, task_struct *tsk, bool no_files);
// Drops a user of a table; the last closes every file and frees it.
void put_files_struct(files_struct *files);
// Detaches and drops the task's table.
void exit_files(task_struct *tsk);
// Closes every close-on-exec descriptor.
void do_close_on_exec(files_struct *files);
// Gives the current task a private copy of a shared table; 0 or an error.
[[nodiscard]] int unshare_files();
// Start-up of the table cache ("files_cache").
void fdtable_cache_init();
