// Inode timestamps and attribute helpers against a clock and credentials the
// test sets: truncation to a file system's granularity and range, multigrain
// change times, the updates before a write, link counts with the pending
// removals, ownership of new inodes, set-group-id stripping and special inodes.
#include <gtest/gtest.h>
#include <string.h>

#include <test_support.h>
#include <vorna/blkdev.h>
#include <vorna/capability.h>
#include <vorna/cred.h>
#include <vorna/fs.h>
#include <vorna/kdev_t.h>
#include <vorna/timekeeping.h>
#include <warn_record.h>

#include "fs/internals.h"

namespace {
timespec64 coarse, fine;
kuid_t fsuid = 1000;
kgid_t fsgid = 100;
bool privileged;
int dirty_calls, dirty_flags;
} // namespace

// The clock: coarse reads stay put until the test moves them; a fine read
// returns the fine time, which the multigrain floor then follows.
void ktime_get_coarse_real_ts64_mg(timespec64 *ts) { *ts = coarse; }
void ktime_get_real_ts64_mg(timespec64 *ts)
{
	*ts = fine;
	coarse = fine;
}
void ktime_get_real_ts64(timespec64 *ts) { *ts = fine; }

kuid_t current_fsuid() { return fsuid; }
kgid_t current_fsgid() { return fsgid; }
bool in_group_p(kgid_t gid) { return gid == fsgid; }
bool capable(int cap) { return privileged && (cap == CAP_FSETID || cap == CAP_FOWNER); }

void __mark_inode_dirty(inode *, int flags)
{
	dirty_calls++;
	dirty_flags |= flags;
}

// The openers init_special_inode installs.
int chrdev_open(inode *, file *) { return -ENXIO; }
int fifo_open(inode *, file *) { return -ENXIO; }
int blkdev_open(inode *, file *) { return -ENXIO; }
const file_operations def_chr_fops = { .open = chrdev_open };
const file_operations pipefifo_fops = { .open = fifo_open };
const file_operations def_blk_fops = { .open = blkdev_open };

namespace {

class InodeHelpers : public ::testing::Test {
protected:
	super_block sb = {};
	filesystem_type type = { .name = "tfs" };
	inode node = {};
	inode dir = {};

	void SetUp() override
	{
		type.fs_flags = 0;
		sb.s_type = &type;
		sb.s_time_gran = 1;
		sb.s_time_min = -(1ll << 40);
		sb.s_time_max = 1ll << 40;
		strcpy(sb.s_id, "tfs");
		static const inode_operations no_ops = {};
		for (inode *n : { &node, &dir }) {
			n->i_sb = &sb;
			n->i_op = &no_ops;
			n->__i_nlink = 1;
		}
		coarse = { 1000, 500 };
		fine = { 1000, 777 };
		dirty_calls = dirty_flags = 0;
		privileged = false;
	}
};

struct truncate_case {
	u32 gran;
	timespec64 in;
	timespec64 out;
};

TEST_F(InodeHelpers, TruncateToGranularityAndRange)
{
	const truncate_case cases[] = {
		{ 1, { 5, 123456789 }, { 5, 123456789 } },
		{ 1000000000, { 5, 123456789 }, { 5, 0 } },
		{ 100, { 5, 123456789 }, { 5, 123456700 } },
		{ 1000, { 5, 999 }, { 5, 0 } },
		{ 1, { -(1ll << 41), 5 }, { -(1ll << 40), 0 } },
		{ 1, { 1ll << 41, 5 }, { 1ll << 40, 0 } },
	};

	for (const truncate_case &c : cases) {
		sb.s_time_gran = c.gran;
		timespec64 t = timestamp_truncate(c.in, &node);
		EXPECT_EQ(t.tv_sec, c.out.tv_sec) << c.gran;
		EXPECT_EQ(t.tv_nsec, c.out.tv_nsec) << c.gran;
	}

	sb.s_time_gran = 0;
	unsigned int warns = warn_count;
	timespec64 t = timestamp_truncate({ 5, 123 }, &node);
	EXPECT_EQ(t.tv_nsec, 123);
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_STREQ(warn_text, "invalid file time granularity: 0");
}

TEST_F(InodeHelpers, MultigrainChangeTimeMovesOnlyWhenSeen)
{
	type.fs_flags = FS_MGTIME;
	node.i_opflags = IOP_MGTIME;

	timespec64 first = inode_set_ctime_current(&node);
	EXPECT_EQ(first.tv_nsec, 500);
	// Unseen: a second change in the same coarse tick may keep the time.
	EXPECT_EQ(inode_set_ctime_current(&node).tv_nsec, 500);

	// A stat marks it queried; the next change must be later.
	node.i_ctime_nsec |= I_CTIME_QUERIED;
	timespec64 second = inode_set_ctime_current(&node);
	EXPECT_EQ(second.tv_sec, 1000);
	EXPECT_EQ(second.tv_nsec, 777);
	EXPECT_EQ(node.i_ctime_nsec, 777u);
	EXPECT_EQ(inode_get_ctime(&node).tv_nsec, 777);

	// Without the multigrain flag the coarse time is stored as it is.
	node.i_opflags = 0;
	coarse = { 1000, 500 };
	node.i_ctime_nsec |= I_CTIME_QUERIED;
	EXPECT_EQ(inode_set_ctime_current(&node).tv_nsec, 500);
	EXPECT_EQ(node.i_ctime_nsec, 500u);
}

TEST_F(InodeHelpers, CurrentTimeIsFineOnlyAfterAQueryAtTheSameTick)
{
	type.fs_flags = FS_MGTIME;
	node.i_opflags = IOP_MGTIME;
	node.i_ctime_sec = 1000;
	node.i_ctime_nsec = 500;
	EXPECT_EQ(current_time(&node).tv_nsec, 500);
	node.i_ctime_nsec = 500 | I_CTIME_QUERIED;
	EXPECT_EQ(current_time(&node).tv_nsec, 777);
}

TEST_F(InodeHelpers, TimeUpdateBeforeAWrite)
{
	file f = {};
	f.f_inode = &node;

	EXPECT_EQ(file_update_time(&f), 0);
	EXPECT_EQ(inode_get_mtime(&node).tv_nsec, 500);
	EXPECT_EQ(inode_get_ctime(&node).tv_sec, 1000);
	EXPECT_EQ(dirty_calls, 1);
	EXPECT_EQ(dirty_flags, static_cast<int>(INO_META_DIRTY));

	// Nothing changed since: no update, no dirtying.
	EXPECT_EQ(file_update_time(&f), 0);
	EXPECT_EQ(dirty_calls, 1);

	// A non-blocking write that would have to update gives EAGAIN.
	coarse = { 1001, 0 };
	EXPECT_EQ(file_update_time_flags(&f, IOCB_NOWAIT), -EAGAIN);
	f.f_mode = FM_NO_TIME_UPDATE;
	EXPECT_EQ(file_update_time_flags(&f, IOCB_NOWAIT), 0);

	// Lazy-time super blocks only mark the times dirty.
	f.f_mode = 0;
	sb.s_flags = SB_LAZYTIME;
	dirty_flags = 0;
	EXPECT_EQ(file_update_time(&f), 0);
	EXPECT_EQ(dirty_flags, static_cast<int>(INO_TIMES_DIRTY));
}

TEST_F(InodeHelpers, LinkCountsKeepThePendingRemovals)
{
	drop_nlink(&node);
	EXPECT_EQ(atomic_long_read(&sb.s_remove_count), 1);
	set_nlink(&node, 2);
	EXPECT_EQ(atomic_long_read(&sb.s_remove_count), 0);
	clear_nlink(&node);
	clear_nlink(&node);
	EXPECT_EQ(atomic_long_read(&sb.s_remove_count), 1);

	// Back from 0 without INO_LINKABLE: a warning, and the count still follows.
	unsigned int warns = warn_count;
	inc_nlink(&node);
	EXPECT_EQ(warn_count, warns + 1);
	EXPECT_EQ(atomic_long_read(&sb.s_remove_count), 0);
	EXPECT_EQ(inode_nlink(&node), 1u);

	node.i_state = INO_LINKABLE;
	clear_nlink(&node);
	inc_nlink(&node);
	EXPECT_EQ(warn_count, warns + 1);
}

TEST_F(InodeHelpers, OwnerFromCallerOrSetGroupIdDirectory)
{
	dir.i_mode = S_IFDIR | 0755;
	dir.i_gid = 55;
	inode_init_owner(nullptr, &node, &dir, S_IFDIR | 0700);
	EXPECT_EQ(node.i_uid, 1000u);
	EXPECT_EQ(node.i_gid, 100u);
	EXPECT_EQ(node.i_mode, S_IFDIR | 0700);

	dir.i_mode = S_IFDIR | S_ISGID | 0775;
	inode_init_owner(nullptr, &node, &dir, S_IFDIR | 0700);
	EXPECT_EQ(node.i_gid, 55u);
	EXPECT_EQ(node.i_mode, S_IFDIR | S_ISGID | 0700);
	inode_init_owner(nullptr, &node, &dir, S_IFREG | 0644);
	EXPECT_EQ(node.i_mode, S_IFREG | 0644);
}

TEST_F(InodeHelpers, SetGroupIdStrippedOutsideTheGroup)
{
	const umode_t sgid_exec = S_IFREG | S_ISGID | 0750;

	dir.i_mode = S_IFDIR | S_ISGID | 0775;
	dir.i_gid = 55;
	EXPECT_EQ(mode_strip_sgid(nullptr, &dir, sgid_exec), S_IFREG | 0750);
	// In the group, privileged, no group-execute, a directory or a plain parent: kept.
	fsgid = 55;
	EXPECT_EQ(mode_strip_sgid(nullptr, &dir, sgid_exec), sgid_exec);
	fsgid = 100;
	privileged = true;
	EXPECT_EQ(mode_strip_sgid(nullptr, &dir, sgid_exec), sgid_exec);
	privileged = false;
	EXPECT_EQ(mode_strip_sgid(nullptr, &dir, S_IFREG | S_ISGID | 0740), S_IFREG | S_ISGID | 0740);
	EXPECT_EQ(mode_strip_sgid(nullptr, &dir, S_IFDIR | S_ISGID | 0750), S_IFDIR | S_ISGID | 0750);
	dir.i_mode = S_IFDIR | 0775;
	EXPECT_EQ(mode_strip_sgid(nullptr, &dir, sgid_exec), sgid_exec);
}

TEST_F(InodeHelpers, SpecialInodes)
{
	init_special_inode(&node, S_IFCHR | 0600, MKDEV(5, 1));
	EXPECT_EQ(node.i_fop, &def_chr_fops);
	EXPECT_EQ(node.i_rdev, MKDEV(5, 1));
	init_special_inode(&node, S_IFBLK | 0600, MKDEV(8, 0));
	EXPECT_EQ(node.i_fop, &def_blk_fops);
	init_special_inode(&node, S_IFIFO | 0600, 0);
	EXPECT_EQ(node.i_fop, &pipefifo_fops);

	const file_operations *before = node.i_fop;
	test_log_clear();
	init_special_inode(&node, S_IFSOCK | 0600, 0);
	EXPECT_EQ(node.i_fop, before);
	EXPECT_STREQ(test_log_text(), "");
	node.i_ino = 42;
	init_special_inode(&node, S_IFREG | 0600, 0);
	EXPECT_NE(strstr(test_log_text(), "init_special_inode: bogus i_mode (100600) for inode tfs:42"), nullptr);
}

} // namespace
