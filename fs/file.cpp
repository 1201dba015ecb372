// Descriptor tables.
#include <vorna/bitmap.h>
#include <vorna/bitops.h>
#include <vorna/errno.h>
#include <vorna/fcntl.h>
#include <vorna/fdtable.h>
#include <vorna/find.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/net.h>
#include <vorna/rcupdate.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/syscalls.h>
#include <vorna/uaccess.h>

#include "internals.h"

unsigned int sysctl_nr_open = 1024 * 1024;
kmem_cache *files_cachep;

// No table ever has more slots than this.
static constexpr unsigned int NR_SLOTS_MAX = 0x1fffffff;
static constexpr unsigned int BITS_PER_WORD = BITS_PER_LONG;

files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = init_files.close_on_exec_init,
		.open_fds = init_files.open_fds_init,
		.full_fds_bits = init_files.full_fds_bits_init,
		.rcu = {},
	},
	.file_lock = { __RAW_SPIN_LOCK_UNLOCKED },
	.next_fd = 0,
	.close_on_exec_init = {0},
	.open_fds_init = {0},
	.full_fds_bits_init = {0},
	.fd_array = {},
};

static fdtable *files_fdtable(files_struct *files) { return rcu_dereference(files->fdt); }

static unsigned long nofile_limit() { return task_rlimit(get_current(), RLIMIT_NOFILE); }

// Table growth.

static void __free_fdtable(fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

static void free_fdtable_rcu(rcu_head *rcu) { __free_fdtable(container_of(rcu, &fdtable::rcu)); }

// The slots a table needing nr must have: 256 at least, a power of two,
// bounded by "nr_open"; 0 when that bound is below nr.
static unsigned int fdtable_size_for(unsigned int nr)
{
	unsigned int nr_open = READ_ONCE(sysctl_nr_open);

	if (nr < 256)
		nr = 256;
	else if (nr <= (1u << 31))
		nr = 1u << (__fls(nr - 1) + 1);
	if (nr > nr_open || nr == 0)
		nr = ((nr_open - 1) | (BITS_PER_WORD - 1)) + 1 - BITS_PER_WORD;
	return nr;
}

// A table of at least nr slots; an error pointer when the limits forbid it
// or memory is short.
static fdtable *alloc_fdtable(unsigned int slots_wanted)
{
	unsigned int nr = fdtable_size_for(slots_wanted);

	if (nr < slots_wanted || nr > NR_SLOTS_MAX)
		return ERR_PTR<fdtable>(-EMFILE);
	auto *fdt = static_cast<fdtable *>(kmalloc(sizeof(fdtable), GFP_KERNEL_ACCOUNT));
	if (!fdt)
		return ERR_PTR<fdtable>(-ENOMEM);
	fdt->max_fds = nr;
	fdt->fd = static_cast<file **>(kvmalloc(size_t(nr) * sizeof(file *), GFP_KERNEL_ACCOUNT));
	if (!fdt->fd)
		goto out_fdt;
	{
		// Open bits, close-on-exec bits, then the full-word bits.
		size_t bits = 2 * (nr / 8) + BITS_TO_LONGS(nr / BITS_PER_WORD) * sizeof(unsigned long);
		if (bits < 64)
			bits = 64;
		auto *data = static_cast<char *>(kvmalloc(bits, GFP_KERNEL_ACCOUNT));
		if (!data)
			goto out_arr;
		fdt->open_fds = reinterpret_cast<unsigned long *>(data);
		fdt->close_on_exec = reinterpret_cast<unsigned long *>(data + nr / 8);
		fdt->full_fds_bits = reinterpret_cast<unsigned long *>(data + 2 * (nr / 8));
	}
	return fdt;

out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
	return ERR_PTR<fdtable>(-ENOMEM);
}

// Copies the first count slots and bits of ofdt into nfdt and clears the rest.
static void copy_fd_bitmaps(fdtable *nfdt, const fdtable *ofdt, unsigned int count)
{
	unsigned int cpy = count / 8;
	unsigned int set = (nfdt->max_fds - count) / 8;
	auto *nopen = reinterpret_cast<char *>(nfdt->open_fds);
	auto *ncoe = reinterpret_cast<char *>(nfdt->close_on_exec);

	memcpy(nopen, ofdt->open_fds, cpy);
	memset(nopen + cpy, 0, set);
	memcpy(ncoe, ofdt->close_on_exec, cpy);
	memset(ncoe + cpy, 0, set);
	// Full-word bits: one per word of open bits; bits beyond the copied words cleared.
	unsigned int words = count / BITS_PER_WORD;
	bitmap_zero(nfdt->full_fds_bits, nfdt->max_fds / BITS_PER_WORD);
	bitmap_copy(nfdt->full_fds_bits, ofdt->full_fds_bits, words);
	if (words % BITS_PER_LONG)
		nfdt->full_fds_bits[words / BITS_PER_LONG] &= BITMAP_LAST_WORD_MASK(words);
}

static void copy_fdtable(fdtable *nfdt, const fdtable *ofdt)
{
	unsigned int n = ofdt->max_fds;
	memcpy(nfdt->fd, ofdt->fd, n * sizeof(file *));
	memset(nfdt->fd + n, 0, (nfdt->max_fds - n) * sizeof(file *));
	copy_fd_bitmaps(nfdt, ofdt, n);
}

// Replaces the table with one that holds slot nr. Called and returns with
// file_lock held; drops it meanwhile.
static int expand_fdtable(files_struct *files, unsigned int nr) __releases(&files->file_lock)
	__acquires(&files->file_lock)
{
	spin_unlock(&files->file_lock);
	fdtable *nfdt = alloc_fdtable(nr + 1);
	// Lock-free installers either have finished or see the resize flag.
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();
	spin_lock(&files->file_lock);
	if (IS_ERR(nfdt))
		return static_cast<int>(PTR_ERR(nfdt));
	fdtable *cur = files_fdtable(files);
	copy_fdtable(nfdt, cur);
	rcu_assign_pointer(files->fdt, nfdt);
	if (cur != &files->fdtab)
		call_rcu(&cur->rcu, free_fdtable_rcu);
	// Installers read the new pointer after this.
	smp_wmb();
	return 0;
}

// Makes the table hold slot nr: 0 when it did already, 1 when it grew, or an error.
static int expand_files(files_struct *files, unsigned int nr) __must_hold(&files->file_lock)
{
repeat:
	fdtable *fdt = files_fdtable(files);
	if (nr < fdt->max_fds)
		return 0;
	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		wait_event(&files->resize_wait, [files] { return !READ_ONCE(files->resize_in_progress); });
		spin_lock(&files->file_lock);
		goto repeat;
	}
	if (unlikely(nr >= READ_ONCE(sysctl_nr_open)))
		return -EMFILE;
	files->resize_in_progress = true;
	int err = expand_fdtable(files, nr);
	files->resize_in_progress = false;
	wake_up_all(&files->resize_wait);
	return err ? err : 1;
}

// Bitmap bookkeeping, under file_lock.

static void __set_open_fd(unsigned int fd, fdtable *fdt, bool cloexec)
{
	__set_bit(fd, fdt->open_fds);
	if (cloexec)
		__set_bit(fd, fdt->close_on_exec);
	else
		__clear_bit(fd, fdt->close_on_exec);
	unsigned int word = fd / BITS_PER_WORD;
	if (!~fdt->open_fds[word])
		__set_bit(word, fdt->full_fds_bits);
}

static void __clear_open_fd(unsigned int fd, fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS_PER_WORD, fdt->full_fds_bits);
}

static bool fd_is_open(unsigned int fd, const fdtable *fdt) { return test_bit(fd, fdt->open_fds); }

static void __put_unused_fd(files_struct *files, unsigned int fd)
{
	__clear_open_fd(fd, files_fdtable(files));
	if (fd < files->next_fd)
		files->next_fd = fd;
}

// The lowest free descriptor at or above start in the table, or max_fds.
static unsigned int find_next_fd(fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS_PER_WORD;
	unsigned int bitbit = start / BITS_PER_WORD;

	// The rest of start's own word first.
	unsigned int bit = start % BITS_PER_WORD;
	unsigned long word = fdt->open_fds[bitbit] | (bit ? BITMAP_LAST_WORD_MASK(bit) : 0);
	if (~word)
		return bitbit * BITS_PER_WORD + __ffs(~word);
	bitbit = find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit + 1);
	if (bitbit >= maxbit)
		return maxfd;
	return find_next_zero_bit(fdt->open_fds, maxfd, bitbit * BITS_PER_WORD);
}

static int alloc_fd(unsigned int start, unsigned int end, unsigned int flags)
{
	files_struct *files = get_current()->files;
	int error;

	spin_lock(&files->file_lock);
repeat:
	fdtable *fdt = files_fdtable(files);
	unsigned int fd = max(start, files->next_fd);
	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);
	error = -EMFILE;
	if (fd >= end)
		goto out;
	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	if (error)
		goto repeat;
	if (start <= files->next_fd)
		files->next_fd = fd + 1;
	__set_open_fd(fd, fdt, flags & O_CLOEXEC);
	error = static_cast<int>(fd);
out:
	spin_unlock(&files->file_lock);
	return error;
}

int get_unused_fd_flags(unsigned int flags)
{
	unsigned long lim = nofile_limit();
	return alloc_fd(0, static_cast<unsigned int>(min(lim, 0xfffffffful)), flags);
}

void put_unused_fd(unsigned int fd)
{
	files_struct *files = get_current()->files;
	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

void fd_install(unsigned int fd, file *f)
{
	files_struct *files = get_current()->files;

	if (WARN_ONCE(f->f_mode & FM_BACKING, "backing file installed as a descriptor"))
		return;
	rcu_read_lock();
	if (unlikely(READ_ONCE(files->resize_in_progress))) {
		rcu_read_unlock();
		spin_lock(&files->file_lock);
		fdtable *fdt = files_fdtable(files);
		WARN_ON(fdt->fd[fd] != nullptr);
		rcu_assign_pointer(fdt->fd[fd], f);
		spin_unlock(&files->file_lock);
		return;
	}
	// Pairs with the barrier after a table switch.
	smp_rmb();
	fdtable *fdt = files_fdtable(files);
	WARN_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], f);
	rcu_read_unlock();
}

// Lookup.

// Slot fd of the table, or slot 0's address when fd is out of range, without
// a branch the processor could speculate past.
static file **fd_slot(fdtable *fdt, unsigned int fd, bool *in_range)
{
	unsigned int max = fdt->max_fds;
	unsigned int mask = static_cast<unsigned int>(-static_cast<int>(fd < max));
	*in_range = mask != 0;
	return &fdt->fd[fd & mask];
}

static file *__fget_files_rcu(files_struct *files, unsigned int fd, unsigned int refused)
{
	for (;;) {
		fdtable *fdt = rcu_dereference(files->fdt);
		bool in_range;
		file **slot = fd_slot(fdt, fd, &in_range);
		file *f = in_range ? rcu_dereference(*slot) : nullptr;
		if (unlikely(!f))
			return nullptr;
		if (unlikely(!file_ref_get(&f->f_ref)))
			continue;
		// The slot or the table changed (a close, a reuse of the object, a
		// growth): drop and start again.
		smp_rmb();
		if (unlikely(f != READ_ONCE(*slot)) || unlikely(fdt != READ_ONCE(files->fdt))) {
			fput(f);
			continue;
		}
		if (unlikely(f->f_mode & refused)) {
			fput(f);
			return nullptr;
		}
		return f;
	}
}

static file *__fget_files(files_struct *files, unsigned int fd, unsigned int refused)
{
	rcu_read_lock();
	file *f = __fget_files_rcu(files, fd, refused);
	rcu_read_unlock();
	return f;
}

file *fget(unsigned int fd) { return __fget_files(get_current()->files, fd, FM_PATH_ONLY); }

file *fget_raw(unsigned int fd) { return __fget_files(get_current()->files, fd, 0); }

file *fget_task(task_struct *task, unsigned int fd)
{
	file *f = nullptr;
	task_lock(task);
	if (task->files)
		f = __fget_files(task->files, fd, 0);
	task_unlock(task);
	return f;
}

file *fget_task_next(task_struct *task, unsigned int *ret_fd)
{
	file *f = nullptr;
	unsigned int fd = *ret_fd;

	task_lock(task);
	files_struct *files = task->files;
	if (files) {
		rcu_read_lock();
		fdtable *fdt = files_fdtable(files);
		for (; fd < fdt->max_fds; fd++) {
			f = __fget_files_rcu(files, fd, 0);
			if (f)
				break;
			fdt = files_fdtable(files);
		}
		rcu_read_unlock();
		*ret_fd = fd;
	}
	task_unlock(task);
	return f;
}

static fd_handle __fget_light(unsigned int fd, unsigned int refused)
{
	files_struct *files = get_current()->files;

	// A private table cannot lose the file under us: no reference needed.
	if (likely(atomic_read_acquire(&files->count) == 1)) {
		fdtable *fdt = files_fdtable(files);
		if (fd >= fdt->max_fds)
			return {0};
		file *f = fdt->fd[fd];
		if (!f || unlikely(f->f_mode & refused))
			return {0};
		return {reinterpret_cast<unsigned long>(f)};
	}
	file *f = __fget_files(files, fd, refused);
	if (!f)
		return {0};
	return {reinterpret_cast<unsigned long>(f) | FDPUT_FPUT};
}

fd_handle fdget(unsigned int fd) { return __fget_light(fd, FM_PATH_ONLY); }

fd_handle fdget_raw(unsigned int fd) { return __fget_light(fd, 0); }

// Whether position updates need f_pos_lock: shared files, and directories.
static bool file_needs_f_pos_lock(file *f)
{
	if (!(f->f_mode & FM_ATOMIC_POS))
		return false;
	if (file_ref_read(&f->f_ref) > 1)
		return true;
	return f->f_op && f->f_op->readdir;
}

bool file_seek_cur_needs_f_lock(file *f)
{
	return (f->f_mode & FM_ATOMIC_POS) || (f->f_op && f->f_op->readdir);
}

fd_handle fdget_pos(unsigned int fd)
{
	fd_handle h = fdget(fd);
	file *f = fd_file(h);

	if (f && file_needs_f_pos_lock(f)) {
		h.word |= FDPUT_POS_UNLOCK;
		mutex_lock(&f->f_pos_lock);
	}
	return h;
}

void __f_unlock_pos(file *f) { mutex_unlock(&f->f_pos_lock); }

void fdput(fd_handle h)
{
	if (h.word & FDPUT_FPUT)
		fput(fd_file(h));
}

void fdput_pos(fd_handle h)
{
	if (h.word & FDPUT_POS_UNLOCK)
		__f_unlock_pos(fd_file(h));
	fdput(h);
}

// Closing.

file *file_close_fd_locked(files_struct *files, unsigned int fd)
{
	fdtable *fdt = files_fdtable(files);
	if (fd >= fdt->max_fds)
		return nullptr;
	file *f = fdt->fd[fd];
	if (f) {
		rcu_assign_pointer(fdt->fd[fd], static_cast<file *>(nullptr));
		__put_unused_fd(files, fd);
	}
	return f;
}

file *file_close_fd(unsigned int fd)
{
	files_struct *files = get_current()->files;
	spin_lock(&files->file_lock);
	file *f = file_close_fd_locked(files, fd);
	spin_unlock(&files->file_lock);
	return f;
}

int close_fd(unsigned int fd)
{
	files_struct *files = get_current()->files;
	file *f = file_close_fd(fd);
	if (!f)
		return -EBADF;
	return filp_close(f, files);
}

void set_close_on_exec(unsigned int fd, int flag)
{
	files_struct *files = get_current()->files;
	spin_lock(&files->file_lock);
	fdtable *fdt = files_fdtable(files);
	if (fd < fdt->max_fds) {
		if (flag)
			__set_bit(fd, fdt->close_on_exec);
		else
			__clear_bit(fd, fdt->close_on_exec);
	}
	spin_unlock(&files->file_lock);
}

bool get_close_on_exec(unsigned int fd)
{
	rcu_read_lock();
	fdtable *fdt = files_fdtable(get_current()->files);
	bool res = fd < fdt->max_fds && test_bit(fd, fdt->close_on_exec);
	rcu_read_unlock();
	return res;
}

// Duplication.

// Installs a new reference on f at fd (grown to hold it) and closes what was
// there. Called with file_lock held; releases it.
static int do_dup2(files_struct *files, file *f, unsigned int fd, unsigned int flags)
	__releases(&files->file_lock)
{
	fdtable *fdt = files_fdtable(files);
	file *tofree = fdt->fd[fd];

	// Reserved by another thread and not yet installed.
	if (!tofree && fd_is_open(fd, fdt)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	get_file(f);
	rcu_assign_pointer(fdt->fd[fd], f);
	__set_open_fd(fd, fdt, flags & O_CLOEXEC);
	spin_unlock(&files->file_lock);
	if (tofree)
		filp_close(tofree, files);
	return static_cast<int>(fd);
}

int replace_fd(unsigned int fd, file *f, unsigned int flags)
{
	files_struct *files = get_current()->files;

	if (!f)
		return close_fd(fd);
	if (fd >= nofile_limit())
		return -EBADF;
	spin_lock(&files->file_lock);
	int err = expand_files(files, fd);
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err;
	}
	err = do_dup2(files, f, fd, flags);
	return err < 0 ? err : 0;
}

int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	files_struct *files = get_current()->files;

	if ((flags & ~static_cast<int>(O_CLOEXEC)) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= nofile_limit())
		return -EBADF;

	spin_lock(&files->file_lock);
	int err = expand_files(files, newfd);
	fdtable *fdt = files_fdtable(files);
	file *old = oldfd < fdt->max_fds ? fdt->fd[oldfd] : nullptr;
	if (unlikely(!old)) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	return do_dup2(files, old, newfd, static_cast<unsigned int>(flags));
}

long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags) { return ksys_dup3(oldfd, newfd, flags); }

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		rcu_read_lock();
		fdtable *fdt = files_fdtable(get_current()->files);
		bool open = oldfd < fdt->max_fds && rcu_dereference(fdt->fd[oldfd]);
		rcu_read_unlock();
		return open ? static_cast<long>(oldfd) : -EBADF;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

long sys_dup(unsigned int fildes)
{
	file *f = fget_raw(fildes);
	if (!f)
		return -EBADF;
	int fd = get_unused_fd_flags(0);
	if (fd < 0) {
		fput(f);
		return fd;
	}
	fd_install(static_cast<unsigned int>(fd), f);
	return fd;
}

int f_dupfd(unsigned int from, file *f, unsigned int flags)
{
	unsigned long lim = nofile_limit();
	if (from >= lim)
		return -EINVAL;
	int fd = alloc_fd(from, static_cast<unsigned int>(min(lim, 0xfffffffful)), flags);
	if (fd >= 0) {
		get_file(f);
		fd_install(static_cast<unsigned int>(fd), f);
	}
	return fd;
}

int receive_fd(file *f, int __user *ufd, unsigned int flags)
{
	int new_fd = get_unused_fd_flags(flags);
	if (new_fd < 0)
		return new_fd;
	if (ufd && copy_to_user(ufd, &new_fd, sizeof(new_fd))) {
		put_unused_fd(static_cast<unsigned int>(new_fd));
		return -EFAULT;
	}
	fd_install(static_cast<unsigned int>(new_fd), get_file(f));
	__receive_sock(f);
	return new_fd;
}

int receive_fd_replace(int new_fd, file *f, unsigned int flags)
{
	int error = replace_fd(static_cast<unsigned int>(new_fd), f, flags);
	if (error)
		return error;
	__receive_sock(f);
	return new_fd;
}

int iterate_fd(files_struct *files, unsigned int n, int (*fn)(const void *, file *, unsigned int), const void *p)
{
	int res = 0;
	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (fdtable *fdt = files_fdtable(files); n < fdt->max_fds; n++) {
		file *f = fdt->fd[n];
		if (!f)
			continue;
		res = fn(p, f, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

// Fork and exit.

// The highest open descriptor + 1, rounded up to a word; with a range left
// out that holds the highest, the highest below the range counts instead.
static unsigned int sane_fdtable_size(fdtable *fdt, unsigned int first, unsigned int last)
{
	unsigned int size = fdt->max_fds;
	unsigned long top = _find_last_bit(fdt->open_fds, size);
	if (top == size)
		return NR_OPEN_DEFAULT;
	if (first <= last && top >= first && top <= last) {
		top = first ? _find_last_bit(fdt->open_fds, first) : first;
		if (top == first)
			return NR_OPEN_DEFAULT;
	}
	unsigned int count = static_cast<unsigned int>(ALIGN<unsigned long>(top + 1, BITS_PER_WORD));
	return max(count, NR_OPEN_DEFAULT);
}

static void init_files_struct(files_struct *newf)
{
	atomic_set(&newf->count, 1);
	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	init_waitqueue_head(&newf->resize_wait);
	newf->next_fd = 0;
	fdtable *fdt = &newf->fdtab;
	fdt->max_fds = NR_OPEN_DEFAULT;
	// Whole words: the copies below fill only the table's own bits.
	newf->close_on_exec_init[0] = newf->open_fds_init[0] = newf->full_fds_bits_init[0] = 0;
	fdt->close_on_exec = newf->close_on_exec_init;
	fdt->open_fds = newf->open_fds_init;
	fdt->full_fds_bits = newf->full_fds_bits_init;
	fdt->fd = &newf->fd_array[0];
	newf->fdt = fdt;
}

files_struct *dup_fd(files_struct *oldf, unsigned int first, unsigned int last)
{
	auto *newf = static_cast<files_struct *>(kmem_cache_alloc(files_cachep, GFP_KERNEL));
	if (!newf)
		return ERR_PTR<files_struct>(-ENOMEM);
	init_files_struct(newf);
	fdtable *new_fdt = &newf->fdtab;

	spin_lock(&oldf->file_lock);
	fdtable *old_fdt = files_fdtable(oldf);
	unsigned int open_files = sane_fdtable_size(old_fdt, first, last);

	// Too many for the embedded table: allocate, and check again, since the
	// old table may have grown while the lock was dropped.
	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files);
		if (IS_ERR(new_fdt)) {
			kmem_cache_free(files_cachep, newf);
			return ERR_PTR<files_struct>(PTR_ERR(new_fdt));
		}
		spin_lock(&oldf->file_lock);
		old_fdt = files_fdtable(oldf);
		open_files = sane_fdtable_size(old_fdt, first, last);
	}

	copy_fd_bitmaps(new_fdt, old_fdt, open_files);
	file **old_fds = old_fdt->fd;
	file **new_fds = new_fdt->fd;
	for (unsigned int i = 0; i < open_files; i++) {
		file *f = old_fds[i];
		if (f) {
			get_file(f);
		} else {
			// A descriptor reserved and not yet installed is not inherited.
			__clear_open_fd(i, new_fdt);
		}
		new_fds[i] = f;
	}
	spin_unlock(&oldf->file_lock);
	memset(new_fds + open_files, 0, (new_fdt->max_fds - open_files) * sizeof(file *));
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;
}

static void close_files(files_struct *files)
{
	// No one else holds the table: no lock, no RCU.
	fdtable *fdt = files->fdt;
	unsigned int i = 0;
	for (unsigned int j = 0; j * BITS_PER_WORD < fdt->max_fds; j++) {
		unsigned long set = fdt->open_fds[j];
		i = j * BITS_PER_WORD;
		while (set) {
			if (set & 1) {
				file *f = fdt->fd[i];
				if (f) {
					fdt->fd[i] = nullptr;
					filp_close(f, files);
					cond_resched();
				}
			}
			i++;
			set >>= 1;
		}
	}
}

void put_files_struct(files_struct *files)
{
	if (atomic_dec_and_test(&files->count)) {
		close_files(files);
		fdtable *fdt = files->fdt;
		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		if (files != &init_files)
			kmem_cache_free(files_cachep, files);
	}
}

void exit_files(task_struct *tsk)
{
	files_struct *files = tsk->files;
	if (files) {
		task_lock(tsk);
		tsk->files = nullptr;
		task_unlock(tsk);
		put_files_struct(files);
	}
}

int copy_files(unsigned long clone_flags, task_struct *tsk, bool no_files)
{
	files_struct *oldf = get_current()->files;

	if (!oldf || no_files) {
		tsk->files = nullptr;
		return 0;
	}
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&oldf->count);
		tsk->files = oldf;
		return 0;
	}
	files_struct *newf = dup_fd(oldf, 1, 0);
	if (IS_ERR(newf))
		return static_cast<int>(PTR_ERR(newf));
	tsk->files = newf;
	return 0;
}

int unshare_files()
{
	task_struct *task = get_current();
	files_struct *old = task->files;

	if (atomic_read(&old->count) == 1)
		return 0;
	files_struct *copy = dup_fd(old, 1, 0);
	if (IS_ERR(copy))
		return static_cast<int>(PTR_ERR(copy));
	task_lock(task);
	task->files = copy;
	task_unlock(task);
	put_files_struct(old);
	return 0;
}

void do_close_on_exec(files_struct *files)
{
	spin_lock(&files->file_lock);
	for (unsigned int i = 0;; i++) {
		fdtable *fdt = files_fdtable(files);
		unsigned int fd = i * BITS_PER_WORD;
		if (fd >= fdt->max_fds)
			break;
		unsigned long set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			if (!(set & 1))
				continue;
			file *f = fdt->fd[fd];
			if (!f)
				continue;
			rcu_assign_pointer(fdt->fd[fd], static_cast<file *>(nullptr));
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(f, files);
			cond_resched();
			spin_lock(&files->file_lock);
			// The table may have grown: re-read it.
			fdt = files_fdtable(files);
		}
	}
	spin_unlock(&files->file_lock);
}

// System calls.

long sys_close(unsigned int fd)
{
	files_struct *files = get_current()->files;
	file *f = file_close_fd(fd);
	if (!f)
		return -EBADF;
	int retval = filp_flush(f, files);
	fput_close_sync(f);
	// The descriptor is gone already: the call cannot be restarted.
	if (unlikely(retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
		     retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}

// close_range flags (a hosted build may see the C library's macros).
#undef CLOSE_RANGE_UNSHARE
#undef CLOSE_RANGE_CLOEXEC
static constexpr unsigned int CLOSE_RANGE_UNSHARE = 0x2;
static constexpr unsigned int CLOSE_RANGE_CLOEXEC = 0x4;

static void __range_cloexec(files_struct *cur, unsigned int fd, unsigned int max_fd)
{
	spin_lock(&cur->file_lock);
	fdtable *fdt = files_fdtable(cur);
	max_fd = min(max_fd, fdt->max_fds - 1);
	if (fd <= max_fd)
		__bitmap_set(fdt->close_on_exec, fd, static_cast<int>(max_fd - fd + 1));
	spin_unlock(&cur->file_lock);
}

static void __range_close(files_struct *files, unsigned int fd, unsigned int max_fd)
{
	spin_lock(&files->file_lock);
	unsigned int n = files_fdtable(files)->max_fds;
	max_fd = min(max_fd, n - 1);
	for (; fd <= max_fd; fd++) {
		file *f = file_close_fd_locked(files, fd);
		if (f) {
			spin_unlock(&files->file_lock);
			filp_close(f, files);
			cond_resched();
			spin_lock(&files->file_lock);
		} else if (need_resched()) {
			spin_unlock(&files->file_lock);
			cond_resched();
			spin_lock(&files->file_lock);
		}
		if (fd == max_fd)
			break;
	}
	spin_unlock(&files->file_lock);
}

long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	task_struct *me = get_current();
	files_struct *cur_fds = me->files;
	files_struct *fds = nullptr;

	if (flags & ~(CLOSE_RANGE_UNSHARE | CLOSE_RANGE_CLOEXEC))
		return -EINVAL;
	if (fd > max_fd)
		return -EINVAL;
	if ((flags & CLOSE_RANGE_UNSHARE) && atomic_read(&cur_fds->count) > 1) {
		// Descriptors about to be closed need not be copied.
		if (flags & CLOSE_RANGE_CLOEXEC)
			fds = dup_fd(cur_fds, 1, 0);
		else
			fds = dup_fd(cur_fds, fd, max_fd);
		if (IS_ERR(fds))
			return PTR_ERR(fds);
		cur_fds = fds;
	}
	if (flags & CLOSE_RANGE_CLOEXEC)
		__range_cloexec(cur_fds, fd, max_fd);
	else
		__range_close(cur_fds, fd, max_fd);
	if (fds) {
		task_lock(me);
		files_struct *old = me->files;
		me->files = cur_fds;
		task_unlock(me);
		put_files_struct(old);
	}
	return 0;
}

// Weak, so that the open-file code's own definition wins wherever it lives.
__attribute__((weak)) file *get_file(file *f)
{
	// Stand-in: fget hands out no files, so there is no reference to count.
	return f;
}
