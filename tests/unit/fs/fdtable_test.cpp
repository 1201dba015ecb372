// Descriptor tables: allocation order and the two-level bitmap, growth and
// its limits, dup onto reserved descriptors, copies at fork sized by the
// highest open descriptor, close-on-exec.
#include <gtest/gtest.h>
#include <test_support.h>

#include <vorna/errno.h>
#include <vorna/fcntl.h>
#include <vorna/fdtable.h>
#include <vorna/fs.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/syscalls.h>

#include "fs/internals.h"

// The file layer around the tables, reduced to reference counts.
static int closes;
static int releases;

file *get_file(file *f)
{
	file_ref_inc(&f->f_ref);
	return f;
}

void fput(file *f)
{
	if (file_ref_put(&f->f_ref))
		releases++;
}

void fput_close_sync(file *f) { fput(f); }

int filp_flush(file *, void *) { return 0; }

int filp_close(file *f, void *)
{
	closes++;
	fput(f);
	return 0;
}

void __receive_sock(file *) {}

static unsigned long nofile = 1024;
unsigned long task_rlimit(const task_struct *, unsigned int limit) { return limit == RLIMIT_NOFILE ? nofile : 0; }

namespace {

file files_pool[600];
int next_file;

// A private, empty descriptor table for the current task while in scope.
struct table_scope {
	files_struct *table = nullptr;
	files_struct *saved = nullptr;

	table_scope()
	{
		if (!files_cachep)
			files_cachep = kmem_cache_create("files_cache", sizeof(files_struct), alignof(files_struct), 0,
							 nullptr);
		table = dup_fd(&init_files, 1, 0);
		saved = get_current()->files;
		get_current()->files = table;
		closes = releases = 0;
		nofile = 1024;
		next_file = 0;
	}
	~table_scope()
	{
		get_current()->files = saved;
		put_files_struct(table);
		sysctl_nr_open = 1024 * 1024;
	}
};

// A file with one reference, installed at the lowest free descriptor.
int open_one(unsigned int flags = 0)
{
	int fd = get_unused_fd_flags(flags);
	if (fd >= 0) {
		file *f = &files_pool[next_file++];
		*f = {};
		file_ref_init(&f->f_ref, 1);
		f->f_mode = FM_READ;
		fd_install(static_cast<unsigned int>(fd), f);
	}
	return fd;
}

TEST(FdTable, LowestFreeFirst)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(open_one(), i);
	EXPECT_EQ(open_one(), 3);
	EXPECT_EQ(close_fd(1), 0);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(releases, 1);
	EXPECT_EQ(close_fd(1), -EBADF);
	EXPECT_EQ(open_one(), 1);
	EXPECT_EQ(open_one(), 4);
}

TEST(FdTable, FullWordBitsFollowTheOpenBits)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	// One full-word bit per 32 descriptors.
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(open_one(), i);
	fdtable *fdt = table->fdt;
	EXPECT_EQ(fdt->full_fds_bits[0] & 3, 3ul);
	EXPECT_EQ(close_fd(37), 0);
	EXPECT_EQ(fdt->full_fds_bits[0] & 3, 1ul);
	EXPECT_EQ(open_one(), 37);
	EXPECT_EQ(fdt->full_fds_bits[0] & 3, 3ul);
	EXPECT_EQ(open_one(), 64);
}

TEST(FdTable, GrowthAndItsLimits)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(open_one(), i);
	EXPECT_EQ(table->fdt->max_fds, 32u);
	EXPECT_EQ(open_one(), 32);
	EXPECT_EQ(table->fdt->max_fds, 256u);
	file *f = fget(5);
	ASSERT_NE(f, nullptr);	// the slots moved over
	fput(f);

	// Past the resource limit: EMFILE.
	nofile = 40;
	while (open_one() >= 0)
		;
	EXPECT_EQ(open_one(), -EMFILE);
	EXPECT_EQ(table->next_fd, 40u);

	// "nr_open" below the slots wanted: EMFILE, the table unchanged.
	nofile = 1024;
	for (int i = 40; i < 256; i++)
		ASSERT_EQ(open_one(), i);
	sysctl_nr_open = 256;
	EXPECT_EQ(open_one(), -EMFILE);
	EXPECT_EQ(table->fdt->max_fds, 256u);
	sysctl_nr_open = 330;	// 320 slots: a multiple of 32 below the limit
	EXPECT_EQ(open_one(), 256);
	EXPECT_EQ(table->fdt->max_fds, 320u);
}

TEST(FdTable, DupOntoReservedIsBusy)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	ASSERT_EQ(open_one(), 0);
	int reserved = get_unused_fd_flags(0);
	EXPECT_EQ(reserved, 1);
	EXPECT_EQ(sys_dup2(0, 1), -EBUSY);
	put_unused_fd(1);
	EXPECT_EQ(sys_dup2(0, 1), 1);
	EXPECT_EQ(sys_dup2(1, 1), 1);
	EXPECT_EQ(sys_dup2(2, 2), -EBADF);
	EXPECT_EQ(sys_dup3(1, 1, 0), -EINVAL);
	// The target grows the table; the hint is left alone.
	EXPECT_EQ(sys_dup3(0, 100, O_CLOEXEC), 100);
	EXPECT_TRUE(get_close_on_exec(100));
	EXPECT_EQ(open_one(), 2);
}

TEST(FdTable, CopiesAreSizedByTheHighestOpen)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(open_one(), i);
	ASSERT_EQ(sys_dup2(0, 1000), 1000);
	EXPECT_EQ(table->fdt->max_fds, 1024u);

	files_struct *copy = dup_fd(table, 1, 0);
	ASSERT_FALSE(IS_ERR(copy));
	EXPECT_EQ(copy->fdt->max_fds, 1024u);
	put_files_struct(copy);

	EXPECT_EQ(close_fd(1000), 0);
	copy = dup_fd(table, 1, 0);
	ASSERT_FALSE(IS_ERR(copy));
	EXPECT_EQ(copy->fdt, &copy->fdtab);	// 0-2 only: the embedded table
	put_files_struct(copy);

	ASSERT_EQ(sys_dup2(0, 40), 40);
	// A descriptor reserved and not installed is not inherited.
	int reserved = get_unused_fd_flags(0);
	ASSERT_EQ(reserved, 3);
	copy = dup_fd(table, 1, 0);
	ASSERT_FALSE(IS_ERR(copy));
	EXPECT_EQ(copy->fdt->max_fds, 256u);
	EXPECT_EQ(copy->fdt->fd[40], table->fdt->fd[40]);
	EXPECT_FALSE(test_bit(3, copy->fdt->open_fds));
	// Descriptors 0 and 40 in both tables, and 1000's reference gone.
	EXPECT_EQ(file_ref_read(&table->fdt->fd[0]->f_ref), 4);
	put_files_struct(copy);
	put_unused_fd(3);
}

TEST(FdTable, CloseOnExec)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	ASSERT_EQ(open_one(), 0);
	ASSERT_EQ(open_one(O_CLOEXEC), 1);
	ASSERT_EQ(open_one(), 2);
	EXPECT_FALSE(get_close_on_exec(0));
	EXPECT_TRUE(get_close_on_exec(1));
	set_close_on_exec(2, 1);
	do_close_on_exec(table);
	EXPECT_EQ(closes, 2);
	file *f = fget(0);
	EXPECT_NE(f, nullptr);
	fput(f);
	EXPECT_EQ(fget(1), nullptr);
	EXPECT_EQ(open_one(), 1);
	EXPECT_FALSE(get_close_on_exec(1));	// the new descriptor's own flag
}

TEST(FdTable, CloseRange)
{
	table_scope t;
	files_struct *table = t.table;
	ASSERT_FALSE(IS_ERR(table));
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(open_one(), i);
	EXPECT_EQ(sys_close_range(5, 4, 0), -EINVAL);
	EXPECT_EQ(sys_close_range(0, 1, 0x1), -EINVAL);
	EXPECT_EQ(sys_close_range(3, ~0u, 0x4), 0);
	EXPECT_EQ(closes, 0);
	EXPECT_TRUE(get_close_on_exec(7));
	EXPECT_FALSE(get_close_on_exec(2));
	EXPECT_EQ(sys_close_range(3, ~0u, 0), 0);
	EXPECT_EQ(closes, 5);
	EXPECT_EQ(table->next_fd, 3u);
}

} // namespace
