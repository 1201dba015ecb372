// Reading and writing files.
#include <arch/irqflags.h>
#include <vorna/console.h>
#include <vorna/errno.h>
#include <vorna/fcntl.h>
#include <vorna/fdtable.h>
#include <vorna/fs.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/slab.h>
#include <vorna/stat.h>
#include <vorna/super.h>
#include <vorna/syscalls.h>
#include <vorna/uaccess.h>
#include <vorna/uio.h>

#include "internals.h"

// Writes to regular files hold the super block's write-freeze protection.
static void file_start_write(file *f)
{
	inode *ino = file_inode(f);
	if (S_ISREG(ino->i_mode))
		sb_start_write(ino->i_sb);
}

static void file_end_write(file *f)
{
	inode *ino = file_inode(f);
	if (S_ISREG(ino->i_mode))
		sb_end_write(ino->i_sb);
}

static void file_start_write_any(file *f) { sb_start_write(file_inode(f)->i_sb); }
static void file_end_write_any(file *f) { sb_end_write(file_inode(f)->i_sb); }

// I/O priority classes (bits 13-15 of ki_ioprio).
static constexpr u16 IOPRIO_CLASS_RT = 1;
static constexpr u16 IOPRIO_CLASS_BE = 2;
static constexpr u16 IOPRIO_CLASS_IDLE = 3;
static constexpr unsigned int IOPRIO_CLASS_SHIFT = 13;
static constexpr u16 IOPRIO_INVALID = 0xe000;

// The request's priority from the caller's scheduling policy and nice value
// (no task has an I/O context of its own yet).
u16 get_current_ioprio()
{
	task_struct *p = get_current();
	u16 cls;

	switch (p->policy) {
	case SCHED_FIFO:
	case SCHED_RR:
	case SCHED_DEADLINE:
		cls = IOPRIO_CLASS_RT;
		break;
	case SCHED_IDLE:
		cls = IOPRIO_CLASS_IDLE;
		break;
	default:
		cls = IOPRIO_CLASS_BE;
		break;
	}
	int level = (p->nice_prio - 120 + 20) / 5;
	if (level < 0 || level >= 8)
		return IOPRIO_INVALID;
	return static_cast<u16>((cls << IOPRIO_CLASS_SHIFT) | level);
}

void init_sync_kiocb(kiocb *iocb, file *f)
{
	*iocb = {};
	iocb->ki_filp = f;
	iocb->ki_flags = static_cast<int>(f->f_iocb_flags);
	iocb->ki_ioprio = get_current_ioprio();
}

// Accepted user buffer: count bytes at buf, all below the top of user space.
static bool user_range_ok(const void __user *buf, size_t count)
{
	return count <= 0x80000000ul && reinterpret_cast<unsigned long>(buf) <= 0x80000000ul - count;
}

static bool unsigned_offsets(file *f) { return f->f_op->fop_flags & FOP_UNSIGNED_OFFSET; }

int rw_verify_area(int read_write, file *f, const loff_t *ppos, size_t count)
{
	(void)read_write;
	if (unlikely(static_cast<ssize_t>(count) < 0))
		return -EINVAL;
	if (ppos) {
		loff_t pos = *ppos;
		if (unlikely(pos < 0)) {
			if (!unsigned_offsets(f))
				return -EINVAL;
			if (count >= static_cast<u64>(-pos))
				return -EOVERFLOW;
		} else if (unlikely(static_cast<loff_t>(static_cast<u64>(pos) + count) < 0)) {
			if (!unsigned_offsets(f))
				return -EINVAL;
		}
	}
	return 0;
}

static bool notify_wanted(file *f) { return (f->f_mode & FM_NOTIFY_MASK) != FM_NOTIFY_NONE; }

static void notify_access(file *f)
{
	if (notify_wanted(f))
		fsnotify_access(f);
}

static void notify_modify(file *f)
{
	if (notify_wanted(f))
		fsnotify_modify(f);
}

static ssize_t new_sync_read(file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	kiocb kiocb;
	iov_iter iter;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_DEST, buf, len);
	ssize_t ret = filp->f_op->read_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

static ssize_t new_sync_write(file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	kiocb kiocb;
	iov_iter iter;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_SOURCE, const_cast<char __user *>(buf), len);
	ssize_t ret = filp->f_op->write_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ret > 0 && ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t vfs_read(file *f, char __user *buf, size_t count, loff_t *pos)
{
	if (!(f->f_mode & FM_READ))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_READ))
		return -EINVAL;
	if (unlikely(!user_range_ok(buf, count)))
		return -EFAULT;
	ssize_t ret = rw_verify_area(READ, f, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	if (f->f_op->read)
		ret = f->f_op->read(f, buf, count, pos);
	else if (f->f_op->read_iter)
		ret = new_sync_read(f, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0)
		notify_access(f);
	return ret;
}

ssize_t vfs_write(file *f, const char __user *buf, size_t count, loff_t *pos)
{
	if (!(f->f_mode & FM_WRITE))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_WRITE))
		return -EINVAL;
	if (unlikely(!user_range_ok(buf, count)))
		return -EFAULT;
	ssize_t ret = rw_verify_area(WRITE, f, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	file_start_write(f);
	if (f->f_op->write)
		ret = f->f_op->write(f, buf, count, pos);
	else if (f->f_op->write_iter)
		ret = new_sync_write(f, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0)
		notify_modify(f);
	file_end_write(f);
	return ret;
}

// The kernel's own reads and writes: through read_iter/write_iter only.

static bool kernel_rw_supported(file *f, bool write)
{
	const file_operations *op = f->f_op;
	bool ok = write ? (op->write_iter && !op->write) : (op->read_iter && !op->read);
	if (!ok) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
		task_struct *cur = get_current();
		if (__ratelimit(&rs))
			pr_warn("kernel %s not supported for file %pD4 (pid: %d comm: %.20s)\n",
				write ? "write" : "read", f, cur->tgid, cur->comm);
	}
	return ok;
}

ssize_t __kernel_read(file *f, void *buf, size_t count, loff_t *pos)
{
	kvec iov = {buf, min(count, MAX_RW_COUNT)};
	kiocb kiocb;
	iov_iter iter;

	if (WARN_ON_ONCE(!(f->f_mode & FM_READ)))
		return -EINVAL;
	if (!(f->f_mode & FM_CAN_READ))
		return -EINVAL;
	if (!kernel_rw_supported(f, false))
		return -EINVAL;
	init_sync_kiocb(&kiocb, f);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, ITER_DEST, &iov, 1, iov.iov_len);
	ssize_t ret = f->f_op->read_iter(&kiocb, &iter);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		notify_access(f);
	}
	return ret;
}

ssize_t kernel_read(file *f, void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(READ, f, pos, count);
	if (ret)
		return ret;
	return __kernel_read(f, buf, count, pos);
}

ssize_t __kernel_write_iter(file *f, iov_iter *from, loff_t *pos)
{
	kiocb kiocb;

	if (WARN_ON_ONCE(!(f->f_mode & FM_WRITE)))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_WRITE))
		return -EINVAL;
	if (!kernel_rw_supported(f, true))
		return -EINVAL;
	init_sync_kiocb(&kiocb, f);
	kiocb.ki_pos = pos ? *pos : 0;
	ssize_t ret = f->f_op->write_iter(&kiocb, from);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		notify_modify(f);
	}
	return ret;
}

ssize_t __kernel_write(file *f, const void *buf, size_t count, loff_t *pos)
{
	kvec iov = {const_cast<void *>(buf), min(count, MAX_RW_COUNT)};
	iov_iter iter;

	iov_iter_kvec(&iter, ITER_SOURCE, &iov, 1, iov.iov_len);
	return __kernel_write_iter(f, &iter, pos);
}

ssize_t kernel_write(file *f, const void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(WRITE, f, pos, count);
	if (ret)
		return ret;
	file_start_write(f);
	ret = __kernel_write(f, buf, count, pos);
	file_end_write(f);
	return ret;
}

// Per-call flags onto a request.
int kiocb_set_rw_flags(kiocb *ki, int flags, int rw_type)
{
	if (!flags)
		return 0;
	if (unlikely(flags & ~RWF_SUPPORTED))
		return -EOPNOTSUPP;
	if (unlikely((flags & RWF_APPEND) && (flags & RWF_NOAPPEND)))
		return -EINVAL;
	if (flags & RWF_NOWAIT) {
		if (!(ki->ki_filp->f_mode & FM_NOWAIT))
			return -EOPNOTSUPP;
	}
	if (flags & RWF_ATOMIC) {
		if (rw_type != WRITE)
			return -EOPNOTSUPP;
		if (!(ki->ki_filp->f_mode & FM_ATOMIC_WRITE))
			return -EOPNOTSUPP;
	}
	if (flags & RWF_DONTCACHE) {
		if (!(ki->ki_filp->f_op->fop_flags & FOP_DONTCACHE))
			return -EOPNOTSUPP;
	}
	int kiocb_flags = flags & (RWF_HIPRI | RWF_DSYNC | RWF_SYNC | RWF_NOWAIT | RWF_APPEND | RWF_ATOMIC |
				   RWF_DONTCACHE | RWF_NOSIGNAL);
	if (flags & RWF_SYNC)
		kiocb_flags |= IOCB_DSYNC;
	if ((flags & RWF_NOAPPEND) && (ki->ki_flags & IOCB_APPEND)) {
		if (file_inode(ki->ki_filp)->i_flags & S_APPEND)
			return -EPERM;
		ki->ki_flags &= ~IOCB_APPEND;
	}
	ki->ki_flags |= kiocb_flags;
	return 0;
}

static ssize_t do_iter_readv_writev(file *filp, iov_iter *iter, loff_t *ppos, int type, int flags)
{
	kiocb kiocb;

	init_sync_kiocb(&kiocb, filp);
	ssize_t ret = kiocb_set_rw_flags(&kiocb, flags, type);
	if (ret)
		return ret;
	kiocb.ki_pos = ppos ? *ppos : 0;
	if (type == READ)
		ret = filp->f_op->read_iter(&kiocb, iter);
	else
		ret = filp->f_op->write_iter(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

// Vectors without read_iter/write_iter: one call per segment.
static ssize_t do_loop_readv_writev(file *filp, iov_iter *iter, loff_t *ppos, int type, int flags)
{
	ssize_t ret = 0;

	if (flags & ~RWF_HIPRI)
		return -EOPNOTSUPP;
	while (iov_iter_count(iter)) {
		ssize_t nr;
		if (type == READ) {
			nr = filp->f_op->read(filp, static_cast<char __user *>(iter_iov_addr(iter)), iter_iov_len(iter),
					      ppos);
		} else {
			nr = filp->f_op->write(filp, static_cast<const char __user *>(iter_iov_addr(iter)),
					       iter_iov_len(iter), ppos);
		}
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if (static_cast<size_t>(nr) != iter_iov_len(iter))
			break;
		iov_iter_advance(iter, static_cast<size_t>(nr));
	}
	return ret;
}

ssize_t vfs_iocb_iter_read(file *f, kiocb *iocb, iov_iter *iter)
{
	if (!f->f_op->read_iter)
		return -EINVAL;
	if (!(f->f_mode & FM_READ))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_READ))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	ssize_t ret = 0;
	if (!tot_len)
		goto out;
	ret = rw_verify_area(READ, f, &iocb->ki_pos, tot_len);
	if (ret < 0)
		return ret;
	ret = f->f_op->read_iter(iocb, iter);
out:
	if (ret >= 0)
		notify_access(f);
	return ret;
}

ssize_t vfs_iter_read(file *f, iov_iter *iter, loff_t *ppos, int flags)
{
	if (!f->f_op->read_iter)
		return -EINVAL;
	if (!(f->f_mode & FM_READ))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_READ))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	ssize_t ret = 0;
	if (!tot_len)
		goto out;
	ret = rw_verify_area(READ, f, ppos, tot_len);
	if (ret < 0)
		return ret;
	ret = do_iter_readv_writev(f, iter, ppos, READ, flags);
out:
	if (ret >= 0)
		notify_access(f);
	return ret;
}

ssize_t vfs_iocb_iter_write(file *f, kiocb *iocb, iov_iter *iter)
{
	if (!f->f_op->write_iter)
		return -EINVAL;
	if (!(f->f_mode & FM_WRITE))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_WRITE))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	ssize_t ret = rw_verify_area(WRITE, f, &iocb->ki_pos, tot_len);
	if (ret < 0)
		return ret;
	file_start_write_any(f);
	ret = f->f_op->write_iter(iocb, iter);
	// A queued request releases the protection at completion.
	if (ret != -EIOCBQUEUED)
		file_end_write_any(f);
	if (ret > 0)
		notify_modify(f);
	return ret;
}

ssize_t vfs_iter_write(file *f, iov_iter *iter, loff_t *ppos, int flags)
{
	if (!(f->f_mode & FM_WRITE))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_WRITE))
		return -EINVAL;
	if (!f->f_op->write_iter)
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	ssize_t ret = rw_verify_area(WRITE, f, ppos, tot_len);
	if (ret < 0)
		return ret;
	file_start_write(f);
	ret = do_iter_readv_writev(f, iter, ppos, WRITE, flags);
	if (ret > 0)
		notify_modify(f);
	file_end_write(f);
	return ret;
}

static ssize_t vfs_readv(file *f, const iovec __user *vec, unsigned long vlen, loff_t *pos, int flags)
{
	iovec iovstack[UIO_FASTIOV];
	iovec *iov = iovstack;
	iov_iter iter;

	if (!(f->f_mode & FM_READ))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_READ))
		return -EINVAL;
	ssize_t ret = import_iovec(ITER_DEST, vec, static_cast<unsigned int>(vlen), UIO_FASTIOV, &iov, &iter);
	if (ret < 0)
		return ret;
	size_t tot_len = iov_iter_count(&iter);
	if (!tot_len)
		goto out;
	ret = rw_verify_area(READ, f, pos, tot_len);
	if (ret < 0)
		goto out;
	if (f->f_op->read_iter)
		ret = do_iter_readv_writev(f, &iter, pos, READ, flags);
	else
		ret = do_loop_readv_writev(f, &iter, pos, READ, flags);
out:
	if (ret >= 0)
		notify_access(f);
	kfree(iov);
	return ret;
}

static ssize_t vfs_writev(file *f, const iovec __user *vec, unsigned long vlen, loff_t *pos, int flags)
{
	iovec iovstack[UIO_FASTIOV];
	iovec *iov = iovstack;
	iov_iter iter;

	if (!(f->f_mode & FM_WRITE))
		return -EBADF;
	if (!(f->f_mode & FM_CAN_WRITE))
		return -EINVAL;
	ssize_t ret = import_iovec(ITER_SOURCE, vec, static_cast<unsigned int>(vlen), UIO_FASTIOV, &iov, &iter);
	if (ret < 0)
		return ret;
	size_t tot_len = iov_iter_count(&iter);
	if (!tot_len)
		goto out;
	ret = rw_verify_area(WRITE, f, pos, tot_len);
	if (ret < 0)
		goto out;
	file_start_write(f);
	if (f->f_op->write_iter)
		ret = do_iter_readv_writev(f, &iter, pos, WRITE, flags);
	else
		ret = do_loop_readv_writev(f, &iter, pos, WRITE, flags);
	if (ret > 0)
		notify_modify(f);
	file_end_write(f);
out:
	kfree(iov);
	return ret;
}

// System calls.

// The position a call through the file position uses: none for streams.
static loff_t *file_ppos(file *f) { return (f->f_mode & FM_STREAM) ? nullptr : &f->f_pos; }

ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count)
{
	fd_handle h = fdget_pos(fd);
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	loff_t pos, *ppos = file_ppos(f);
	if (ppos) {
		pos = *ppos;
		ppos = &pos;
	}
	ssize_t ret = vfs_read(f, buf, count, ppos);
	if (ret >= 0 && ppos)
		f->f_pos = pos;
	fdput_pos(h);
	return ret;
}

// Stand-in: no console device yet; descriptors 1 and 2 without an open file
// write to the consoles, as the console device would.
static ssize_t console_write_stand_in(const char __user *buf, size_t count)
{
	char chunk[256];
	size_t done = 0;

	count = min(count, MAX_RW_COUNT);
	while (done < count) {
		size_t n = min(count - done, sizeof(chunk));
		size_t copied = n - copy_from_user(chunk, buf + done, n);

		if (copied) {
			console_lock();
			int cookie = console_srcu_read_lock();
			for (console *con : console_list_entries()) {
				if (!(console_srcu_read_flags(con) & CON_ENABLED) || !con->write)
					continue;
				unsigned long flags;
				local_irq_save(flags);
				con->write(con, chunk, static_cast<unsigned int>(copied));
				local_irq_restore(flags);
			}
			console_srcu_read_unlock(cookie);
			console_unlock();
		}
		done += copied;
		// What was written stays written: a fault part way reports the count.
		if (copied < n)
			return done ? static_cast<ssize_t>(done) : -EFAULT;
	}
	return static_cast<ssize_t>(done);
}

ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count)
{
	fd_handle h = fdget_pos(fd);
	file *f = fd_file(h);
	if (!f) {
		if (fd == 1 || fd == 2)
			return console_write_stand_in(buf, count);
		return -EBADF;
	}
	loff_t pos, *ppos = file_ppos(f);
	if (ppos) {
		pos = *ppos;
		ppos = &pos;
	}
	ssize_t ret = vfs_write(f, buf, count, ppos);
	if (ret >= 0 && ppos)
		f->f_pos = pos;
	fdput_pos(h);
	return ret;
}

long sys_read(unsigned int fd, char __user *buf, size_t count) { return ksys_read(fd, buf, count); }

long sys_write(unsigned int fd, const char __user *buf, size_t count) { return ksys_write(fd, buf, count); }

ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	fd_handle h = fdget(fd);
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	ssize_t ret = -ESPIPE;
	if (f->f_mode & FM_PREAD)
		ret = vfs_read(f, buf, count, &pos);
	fdput(h);
	return ret;
}

ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	fd_handle h = fdget(fd);
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	ssize_t ret = -ESPIPE;
	if (f->f_mode & FM_PWRITE)
		ret = vfs_write(f, buf, count, &pos);
	fdput(h);
	return ret;
}

// The 64-bit position in an aligned register pair: the fourth word is unused.
static loff_t pos_from_pair(u32 hi, u32 lo) { return static_cast<loff_t>((static_cast<u64>(hi) << 32) | lo); }

long sys_pread64(unsigned int fd, char __user *buf, size_t count, u32 unused, u32 pos_a, u32 pos_b)
{
	(void)unused;
	return ksys_pread64(fd, buf, count, pos_from_pair(pos_a, pos_b));
}

long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, u32 unused, u32 pos_a, u32 pos_b)
{
	(void)unused;
	return ksys_pwrite64(fd, buf, count, pos_from_pair(pos_a, pos_b));
}

static ssize_t do_readv(unsigned long fd, const iovec __user *vec, unsigned long vlen, int flags)
{
	fd_handle h = fdget_pos(static_cast<unsigned int>(fd));
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	loff_t pos, *ppos = file_ppos(f);
	if (ppos) {
		pos = *ppos;
		ppos = &pos;
	}
	ssize_t ret = vfs_readv(f, vec, vlen, ppos, flags);
	if (ret >= 0 && ppos)
		f->f_pos = pos;
	fdput_pos(h);
	return ret;
}

static ssize_t do_writev(unsigned long fd, const iovec __user *vec, unsigned long vlen, int flags)
{
	fd_handle h = fdget_pos(static_cast<unsigned int>(fd));
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	loff_t pos, *ppos = file_ppos(f);
	if (ppos) {
		pos = *ppos;
		ppos = &pos;
	}
	ssize_t ret = vfs_writev(f, vec, vlen, ppos, flags);
	if (ret >= 0 && ppos)
		f->f_pos = pos;
	fdput_pos(h);
	return ret;
}

static ssize_t do_preadv(unsigned long fd, const iovec __user *vec, unsigned long vlen, loff_t pos, int flags)
{
	if (pos < 0)
		return -EINVAL;
	fd_handle h = fdget(static_cast<unsigned int>(fd));
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	ssize_t ret = -ESPIPE;
	if (f->f_mode & FM_PREAD)
		ret = vfs_readv(f, vec, vlen, &pos, flags);
	fdput(h);
	return ret;
}

static ssize_t do_pwritev(unsigned long fd, const iovec __user *vec, unsigned long vlen, loff_t pos, int flags)
{
	if (pos < 0)
		return -EINVAL;
	fd_handle h = fdget(static_cast<unsigned int>(fd));
	file *f = fd_file(h);
	if (!f)
		return -EBADF;
	ssize_t ret = -ESPIPE;
	if (f->f_mode & FM_PWRITE)
		ret = vfs_writev(f, vec, vlen, &pos, flags);
	fdput(h);
	return ret;
}

long sys_readv(unsigned long fd, const iovec __user *vec, unsigned long vlen) { return do_readv(fd, vec, vlen, 0); }

long sys_writev(unsigned long fd, const iovec __user *vec, unsigned long vlen) { return do_writev(fd, vec, vlen, 0); }

long sys_preadv(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l, unsigned long pos_h)
{
	return do_preadv(fd, vec, vlen, pos_from_pair(static_cast<u32>(pos_h), static_cast<u32>(pos_l)), 0);
}

long sys_pwritev(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h)
{
	return do_pwritev(fd, vec, vlen, pos_from_pair(static_cast<u32>(pos_h), static_cast<u32>(pos_l)), 0);
}

long sys_preadv2(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h, int flags)
{
	loff_t pos = pos_from_pair(static_cast<u32>(pos_h), static_cast<u32>(pos_l));
	if (pos == -1)
		return do_readv(fd, vec, vlen, flags);
	return do_preadv(fd, vec, vlen, pos, flags);
}

long sys_pwritev2(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long pos_h, int flags)
{
	loff_t pos = pos_from_pair(static_cast<u32>(pos_h), static_cast<u32>(pos_l));
	if (pos == -1)
		return do_writev(fd, vec, vlen, flags);
	return do_pwritev(fd, vec, vlen, pos, flags);
}

// Write limit checks for file systems' write_iter.

int generic_write_check_limits(file *f, loff_t pos, loff_t *count)
{
	loff_t max_size = file_inode(f)->i_sb->s_maxbytes;
	unsigned long limit = task_rlimit(get_current(), RLIMIT_FSIZE);

	if (limit != RLIM_INFINITY) {
		if (pos >= static_cast<loff_t>(limit)) {
			send_sig(SIGXFSZ, get_current(), 0);
			return -EFBIG;
		}
		*count = min(*count, static_cast<loff_t>(limit) - pos);
	}
	if (!(f->f_flags & OPEN_LARGE))
		max_size = 0x7fffffff;
	if (unlikely(pos >= max_size))
		return -EFBIG;
	*count = min(*count, max_size - pos);
	return 0;
}

int generic_write_checks_count(kiocb *iocb, loff_t *count)
{
	file *f = iocb->ki_filp;

	if (file_inode(f)->i_flags & S_SWAPFILE)
		return -ETXTBSY;
	if (!*count)
		return 0;
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(file_inode(f));
	if ((iocb->ki_flags & IOCB_NOWAIT) && !((iocb->ki_flags & IOCB_DIRECT) ||
						 (f->f_op->fop_flags & FOP_BUFFER_WASYNC)))
		return -EINVAL;
	return generic_write_check_limits(f, iocb->ki_pos, count);
}

ssize_t generic_write_checks(kiocb *iocb, iov_iter *from)
{
	loff_t count = static_cast<loff_t>(iov_iter_count(from));
	int ret = generic_write_checks_count(iocb, &count);
	if (ret)
		return ret;
	iov_iter_truncate(from, static_cast<size_t>(count));
	return static_cast<ssize_t>(iov_iter_count(from));
}

int generic_atomic_write_valid(kiocb *iocb, iov_iter *iter)
{
	size_t len = iov_iter_count(iter);

	if (!iter_is_ubuf(iter))
		return -EINVAL;
	if (!len || (len & (len - 1)))
		return -EINVAL;
	if (static_cast<u64>(iocb->ki_pos) % len)
		return -EINVAL;
	if (!(iocb->ki_flags & IOCB_DIRECT))
		return -EOPNOTSUPP;
	return 0;
}
