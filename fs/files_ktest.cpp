// Open files and descriptor tables on the board: installing, duplicating and
// closing descriptors, table growth and copies, read and write dispatch to a
// test file's operations, and where the last reference is released.
#include <vorna/cred.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/fcntl.h>
#include <vorna/fdtable.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/stat.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/task_work.h>
#include <vorna/uio.h>

#include "internals.h"

namespace {

// The test files: a 64-byte buffer read and written through read_iter and
// write_iter, counting releases and flushes.
char backing[64];
int releases;
int flushes;
int flush_result;

ssize_t test_read_iter(kiocb *iocb, iov_iter *to)
{
	if (iocb->ki_pos >= static_cast<loff_t>(sizeof(backing)))
		return 0;
	size_t n = min(iov_iter_count(to), sizeof(backing) - static_cast<size_t>(iocb->ki_pos));
	n = copy_to_iter(backing + iocb->ki_pos, n, to);
	iocb->ki_pos += static_cast<loff_t>(n);
	return static_cast<ssize_t>(n);
}

ssize_t test_write_iter(kiocb *iocb, iov_iter *from)
{
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = 0;	// "end" of this file is its start, so appends are visible
	if (iocb->ki_pos >= static_cast<loff_t>(sizeof(backing)))
		return -ENOSPC;
	size_t n = min(iov_iter_count(from), sizeof(backing) - static_cast<size_t>(iocb->ki_pos));
	n = copy_from_iter(backing + iocb->ki_pos, n, from);
	iocb->ki_pos += static_cast<loff_t>(n);
	return static_cast<ssize_t>(n);
}

int test_release(inode *, file *)
{
	releases++;
	return 0;
}

int test_flush(file *, void *)
{
	flushes++;
	return flush_result;
}

const file_operations test_fops = {
	.read_iter = test_read_iter,
	.write_iter = test_write_iter,
	.flush = test_flush,
	.release = test_release,
};

// Only write: reading is refused.
const file_operations write_only_fops = {
	.write_iter = test_write_iter,
	.release = test_release,
};

inode *test_inode;

// An opened file on the test inode (a character device: no freeze
// protection, no device record), without a location.
file *open_test_file(unsigned int flags, const file_operations *fop)
{
	file *f = alloc_empty_file(flags, current_cred());
	if (IS_ERR(f))
		return nullptr;
	f->f_inode = test_inode;
	f->f_op = fop;
	f->f_iocb_flags = (flags & O_APPEND) ? IOCB_APPEND : 0;
	f->f_mode |= FM_OPENED | FM_PREAD | FM_PWRITE | FM_ATOMIC_POS;
	if ((f->f_mode & FM_READ) && (fop->read || fop->read_iter))
		f->f_mode |= FM_CAN_READ;
	if ((f->f_mode & FM_WRITE) && (fop->write || fop->write_iter))
		f->f_mode |= FM_CAN_WRITE;
	if ((f->f_mode & (FM_READ | FM_WRITE)) == FM_READ)
		atomic_inc(&test_inode->i_readcount);
	return f;
}

// Gives the running task a private, empty table for the scope, then puts
// back the one it had.
class private_table {
public:
	private_table()
	{
		task_struct *me = get_current();
		saved_ = me->files;
		files_struct *mine = dup_fd(&init_files, 1, 0);
		ok_ = !IS_ERR(mine);
		if (ok_) {
			task_lock(me);
			me->files = mine;
			task_unlock(me);
		}
	}
	~private_table()
	{
		if (!ok_)
			return;
		task_struct *me = get_current();
		task_lock(me);
		files_struct *mine = me->files;
		me->files = saved_;
		task_unlock(me);
		put_files_struct(mine);
		task_work_run();
	}
	bool ok() const { return ok_; }
	private_table(const private_table &) = delete;
	private_table &operator=(const private_table &) = delete;

private:
	files_struct *saved_;
	bool ok_;
};

bool setup()
{
	if (!test_inode) {
		test_inode = static_cast<inode *>(kzalloc(sizeof(inode), GFP_KERNEL));
		if (!test_inode)
			return false;
		test_inode->i_mode = S_IFCHR | 0600;
	}
	releases = flushes = flush_result = 0;
	return true;
}

// Installs a new test file at the lowest free descriptor: it, or -1.
int install_test_file(unsigned int flags, const file_operations *fop = &test_fops)
{
	file *f = open_test_file(flags, fop);
	if (!f)
		return -1;
	int fd = get_unused_fd_flags(flags);
	if (fd < 0) {
		fput(f);
		task_work_run();
		return -1;
	}
	fd_install(static_cast<unsigned int>(fd), f);
	return fd;
}

void install_and_close()
{
	KTEST_ASSERT(setup());
	private_table t;
	KTEST_ASSERT(t.ok());

	int a = install_test_file(O_RDWR);
	int b = install_test_file(O_RDWR);
	int c = install_test_file(O_RDWR);
	KTEST_EXPECT_EQ(a, 0);
	KTEST_EXPECT_EQ(b, 1);
	KTEST_EXPECT_EQ(c, 2);

	file *f = fget(1);
	KTEST_ASSERT(f);
	KTEST_EXPECT_EQ(file_ref_read(&f->f_ref), 2);
	fput(f);

	// Closing 1 flushes and releases at once; the next install reuses it.
	KTEST_EXPECT_EQ(sys_close(1), 0);
	KTEST_EXPECT_EQ(flushes, 1);
	KTEST_EXPECT_EQ(releases, 1);
	KTEST_EXPECT(!fget(1));
	KTEST_EXPECT_EQ(sys_close(1), -EBADF);
	KTEST_EXPECT_EQ(install_test_file(O_RDWR), 1);

	// A flush that asks for a restart: the descriptor is gone, so EINTR.
	flush_result = -ERESTARTSYS;
	KTEST_EXPECT_EQ(sys_close(2), -EINTR);
	KTEST_EXPECT(!fget(2));
	flush_result = 0;
}

void dup_calls()
{
	KTEST_ASSERT(setup());
	private_table t;
	KTEST_ASSERT(t.ok());

	int fd = install_test_file(O_RDWR);
	KTEST_ASSERT(fd == 0);
	KTEST_EXPECT_EQ(sys_dup2(0, 0), 0);
	KTEST_EXPECT_EQ(sys_dup2(5, 5), -EBADF);
	KTEST_EXPECT_EQ(sys_dup3(0, 0, 0), -EINVAL);
	KTEST_EXPECT_EQ(sys_dup3(0, 3, O_NONBLOCK), -EINVAL);
	KTEST_EXPECT_EQ(sys_dup3(7, 3, 0), -EBADF);
	KTEST_EXPECT_EQ(sys_dup3(0, 1024, 0), -EBADF);	// at RLIMIT_NOFILE

	KTEST_EXPECT_EQ(sys_dup(0), 1);
	KTEST_EXPECT_EQ(sys_dup3(0, 5, O_CLOEXEC), 5);
	KTEST_EXPECT(get_close_on_exec(5));
	KTEST_EXPECT(!get_close_on_exec(1));
	file *f = fget(5);
	KTEST_ASSERT(f);
	KTEST_EXPECT_EQ(file_ref_read(&f->f_ref), 4);	// 0, 1, 5 and ours
	fput(f);

	// dup2 onto a descriptor in use closes what was there.
	int other = install_test_file(O_RDONLY);
	KTEST_EXPECT_EQ(other, 2);
	KTEST_EXPECT_EQ(sys_dup2(0, 2), 2);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 1);

	// Onto a descriptor reserved and not yet installed: EBUSY.
	int reserved = get_unused_fd_flags(0);
	KTEST_EXPECT_EQ(reserved, 3);
	KTEST_EXPECT_EQ(sys_dup2(0, 3), -EBUSY);
	put_unused_fd(3);
	KTEST_EXPECT_EQ(sys_dup2(0, 3), 3);
}

void close_range_calls()
{
	KTEST_ASSERT(setup());
	private_table t;
	KTEST_ASSERT(t.ok());

	for (int i = 0; i < 6; i++)
		KTEST_ASSERT(install_test_file(O_RDWR) == i);
	KTEST_EXPECT_EQ(sys_close_range(4, 3, 0), -EINVAL);
	KTEST_EXPECT_EQ(sys_close_range(0, 1, 0x8), -EINVAL);

	// Close-on-exec marks, closes nothing.
	KTEST_EXPECT_EQ(sys_close_range(3, ~0u, 0x4), 0);
	KTEST_EXPECT(get_close_on_exec(3) && get_close_on_exec(5) && !get_close_on_exec(2));
	KTEST_EXPECT_EQ(releases, 0);

	KTEST_EXPECT_EQ(sys_close_range(3, ~0u, 0), 0);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 3);
	KTEST_EXPECT(!fget(3) && !fget(5));
	file *f = fget(2);
	KTEST_EXPECT(f);
	if (f)
		fput(f);
}

void table_growth_and_copies()
{
	KTEST_ASSERT(setup());
	private_table t;
	KTEST_ASSERT(t.ok());
	files_struct *files = get_current()->files;

	for (int i = 0; i < 41; i++)
		KTEST_ASSERT(install_test_file(O_RDWR) == i);
	KTEST_EXPECT_EQ(files->fdt->max_fds, 256u);

	// A copy is sized for the highest open descriptor: 40 needs 256 slots...
	files_struct *copy = dup_fd(files, 1, 0);
	KTEST_ASSERT(!IS_ERR(copy));
	KTEST_EXPECT_EQ(copy->fdt->max_fds, 256u);
	file *f = fget(40);
	KTEST_ASSERT(f);
	KTEST_EXPECT_EQ(file_ref_read(&f->f_ref), 3);	// ours, the table's, the copy's
	fput(f);
	put_files_struct(copy);

	// Leaving out a range that holds the highest descriptor sizes the copy
	// by the highest one below it: the embedded table, without 40.
	copy = dup_fd(files, 3, ~0u);
	KTEST_ASSERT(!IS_ERR(copy));
	KTEST_EXPECT(copy->fdt == &copy->fdtab);
	KTEST_EXPECT(copy->fdt->fd[2] != nullptr);
	put_files_struct(copy);

	// ...and with only 0-2 open the embedded table is enough.
	KTEST_EXPECT_EQ(sys_close_range(3, ~0u, 0), 0);
	copy = dup_fd(files, 1, 0);
	KTEST_ASSERT(!IS_ERR(copy));
	KTEST_EXPECT_EQ(copy->fdt->max_fds, NR_OPEN_DEFAULT);
	KTEST_EXPECT(copy->fdt == &copy->fdtab);
	put_files_struct(copy);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 38);
}

// Fork through copy_files: CLONE_FILES shares the table, otherwise each file
// gets one more reference.
void fork_shares_or_copies()
{
	KTEST_ASSERT(setup());
	private_table t;
	KTEST_ASSERT(t.ok());
	files_struct *files = get_current()->files;
	KTEST_ASSERT(install_test_file(O_RDWR) == 0);

	task_struct *child = static_cast<task_struct *>(kzalloc(sizeof(task_struct), GFP_KERNEL));
	KTEST_ASSERT(child);
	KTEST_EXPECT_EQ(copy_files(CLONE_FILES, child, false), 0);
	KTEST_EXPECT(child->files == files);
	KTEST_EXPECT_EQ(atomic_read(&files->count), 2);
	put_files_struct(child->files);

	KTEST_EXPECT_EQ(copy_files(0, child, false), 0);
	KTEST_EXPECT(child->files != files);
	file *f = fget(0);
	KTEST_ASSERT(f);
	KTEST_EXPECT(child->files->fdt->fd[0] == f);
	KTEST_EXPECT_EQ(file_ref_read(&f->f_ref), 3);
	fput(f);
	put_files_struct(child->files);
	kfree(child);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 0);
}

void read_write_dispatch()
{
	KTEST_ASSERT(setup());
	memset(backing, 0, sizeof(backing));

	file *rw = open_test_file(O_RDWR, &test_fops);
	KTEST_ASSERT(rw);
	loff_t pos = 0;
	KTEST_EXPECT_EQ(kernel_write(rw, "hello, files", 12, &pos), 12);
	KTEST_EXPECT_EQ(pos, 12);
	char buf[16] = {};
	pos = 7;
	KTEST_EXPECT_EQ(kernel_read(rw, buf, sizeof(buf), &pos), 16);
	KTEST_EXPECT(!memcmp(buf, "files", 5));
	KTEST_EXPECT_EQ(pos, 23);
	pos = -1;
	KTEST_EXPECT_EQ(kernel_read(rw, buf, 1, &pos), -EINVAL);

	// Vectors of kernel buffers through the iterator entry point.
	kvec vec[2] = {{buf, 2}, {buf + 8, 3}};
	iov_iter it;
	iov_iter_kvec(&it, ITER_DEST, vec, 2, 5);
	pos = 0;
	KTEST_EXPECT_EQ(vfs_iter_read(rw, &it, &pos, 0), 5);
	KTEST_EXPECT(!memcmp(buf, "he", 2) && !memcmp(buf + 8, "llo", 3));
	iov_iter_kvec(&it, ITER_DEST, vec, 2, 5);
	KTEST_EXPECT_EQ(vfs_iter_read(rw, &it, &pos, 0x200), -EOPNOTSUPP);
	iov_iter_kvec(&it, ITER_SOURCE, vec, 2, 5);
	KTEST_EXPECT_EQ(vfs_iter_write(rw, &it, &pos, RWF_APPEND | RWF_NOAPPEND), -EINVAL);
	iov_iter_kvec(&it, ITER_SOURCE, vec, 2, 5);
	KTEST_EXPECT_EQ(vfs_iter_write(rw, &it, &pos, RWF_NOWAIT), -EOPNOTSUPP);
	fput(rw);

	// Direction and operation checks.
	file *ro = open_test_file(O_RDONLY, &test_fops);
	KTEST_ASSERT(ro);
	pos = 0;
	KTEST_EXPECT_EQ(vfs_write(ro, reinterpret_cast<const char __user *>(0x1000), 1, &pos), -EBADF);
	fput(ro);
	file *wo = open_test_file(O_RDWR, &write_only_fops);
	KTEST_ASSERT(wo);
	KTEST_EXPECT_EQ(vfs_read(wo, reinterpret_cast<char __user *>(0x1000), 1, &pos), -EINVAL);
	// A buffer reaching into kernel space.
	KTEST_EXPECT_EQ(vfs_write(wo, reinterpret_cast<const char __user *>(0x7ffffff0), 32, &pos), -EFAULT);
	fput(wo);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 3);
}

// The last reference dropped by a task is released on its way back to user
// mode (here: when it runs its task work); dropped by a kernel thread, one
// tick later by the work queue.
int put_from_thread(void *arg)
{
	fput(static_cast<file *>(arg));
	return ktest_sleep_until_stopped();
}

void last_put_is_deferred()
{
	KTEST_ASSERT(setup());
	KTEST_ASSERT(!(get_current()->flags & TASK_KTHREAD));

	file *f = open_test_file(O_RDWR, &test_fops);
	KTEST_ASSERT(f);
	fput(f);
	KTEST_EXPECT_EQ(releases, 0);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 1);

	f = open_test_file(O_RDWR, &test_fops);
	KTEST_ASSERT(f);
	task_struct *k = kthread_run(put_from_thread, f, "files_ktest");
	KTEST_ASSERT(!IS_ERR(k));
	get_task_struct(k);
	KTEST_EXPECT(ktest_wait_until([] { return __atomic_load_n(&releases, __ATOMIC_ACQUIRE) == 2; }));
	kthread_stop(k);
	put_task_struct(k);

	// A file never opened is freed at once, without the release.
	f = alloc_empty_file(O_RDWR, current_cred());
	KTEST_ASSERT(!IS_ERR(f));
	fput(f);
	task_work_run();
	KTEST_EXPECT_EQ(releases, 2);
}

// Lookups racing with closes on the other processor never return a file
// whose release has started.
struct race_state {
	int fd;
	bool stop;
	int closes;
};

int close_and_reinstall(void *arg)
{
	auto *rs = static_cast<race_state *>(arg);
	while (!READ_ONCE(rs->stop)) {
		file *f = file_close_fd(static_cast<unsigned int>(rs->fd));
		if (f)
			fput_close_sync(f);
		rs->closes++;
		file *n = open_test_file(O_RDWR, &test_fops);
		if (!n)
			break;
		int fd = get_unused_fd_flags(0);
		if (fd < 0) {
			fput_close_sync(n);
			break;
		}
		fd_install(static_cast<unsigned int>(fd), n);
		WRITE_ONCE(rs->fd, fd);
		cond_resched();
	}
	return ktest_sleep_until_stopped();
}

void lookup_races_close()
{
	KTEST_ASSERT(setup());
	private_table t;
	KTEST_ASSERT(t.ok());
	race_state rs = {install_test_file(O_RDWR), false, 0};
	KTEST_ASSERT(rs.fd == 0);

	// The closer shares this table, as a thread would.
	task_struct *k = kthread_create(close_and_reinstall, &rs, "files_race");
	KTEST_ASSERT(!IS_ERR(k));
	files_struct *mine = get_current()->files;
	atomic_inc(&mine->count);
	task_lock(k);
	files_struct *theirs = k->files;
	k->files = mine;
	task_unlock(k);
	put_files_struct(theirs);	// its exit drops ours
	get_task_struct(k);
	if (num_online_cpus() > 1)
		kthread_bind(k, 1);
	wake_up_process(k);

	int bad = 0;
	// Until the closer has gone round often enough (on one processor it
	// runs when this loop sleeps).
	for (int i = 0; READ_ONCE(rs.closes) < 2000 && i < 5000000; i++) {
		file *f = fget(static_cast<unsigned int>(READ_ONCE(rs.fd)));
		if (f) {
			// Ours at least, and never one whose release has begun.
			if (file_ref_read(&f->f_ref) < 1 || !(f->f_mode & FM_OPENED) || f->f_op != &test_fops)
				bad++;
			fput(f);
		}
		if (!(i % 256))
			task_work_run();
		if (!(i % 4096))
			schedule_timeout_uninterruptible(1);
	}
	WRITE_ONCE(rs.stop, true);
	kthread_stop(k);
	put_task_struct(k);
	task_work_run();
	KTEST_EXPECT_EQ(bad, 0);
	KTEST_EXPECT(rs.closes >= 2000);
}

}	// namespace

KTEST_SUITE(files, "files",
	{"install_and_close", install_and_close},
	{"dup_calls", dup_calls},
	{"close_range_calls", close_range_calls},
	{"table_growth_and_copies", table_growth_and_copies},
	{"fork_shares_or_copies", fork_shares_or_copies},
	{"read_write_dispatch", read_write_dispatch},
	{"last_put_is_deferred", last_put_is_deferred},
	{"lookup_races_close", lookup_races_close});
