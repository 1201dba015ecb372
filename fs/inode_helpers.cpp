// Inode timestamps and attribute helpers: the current time in a file system's
// granularity, the multigrain change time, access-time policy, the updates
// before a write, link counts, ownership of new inodes and special inodes.
#include <vorna/blkdev.h>
#include <vorna/capability.h>
#include <vorna/cred.h>
#include <vorna/dcache.h>
#include <vorna/fs.h>
#include <vorna/kdev_t.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/timekeeping.h>

#include "internals.h"

// Time.

timespec64 timestamp_truncate(timespec64 t, inode *node)
{
	super_block *sb = node->i_sb;
	unsigned int gran = sb->s_time_gran;

	if (t.tv_sec < sb->s_time_min) {
		t.tv_sec = sb->s_time_min;
		t.tv_nsec = 0;
	} else if (t.tv_sec > sb->s_time_max) {
		t.tv_sec = sb->s_time_max;
		t.tv_nsec = 0;
	}
	if (gran == 1) {
		// Nothing to cut.
	} else if (gran == 1000000000) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < 1000000000) {
		t.tv_nsec -= t.tv_nsec % static_cast<s32>(gran);
	} else {
		WARN(true, "invalid file time granularity: %u", gran);
	}
	return t;
}

static bool is_mgtime(const inode *node) { return node->i_opflags & IOP_MGTIME; }

static bool timespec64_equal(const timespec64 &a, const timespec64 &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static bool timespec64_after(const timespec64 &a, const timespec64 &b)
{
	return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

timespec64 current_time(inode *node)
{
	timespec64 now;

	ktime_get_coarse_real_ts64_mg(&now);
	if (is_mgtime(node)) {
		u32 cns = READ_ONCE(node->i_ctime_nsec);

		// Someone looked at the change time since it was stamped with this
		// very coarse value: only a finer clock can show a later change.
		if ((cns & I_CTIME_QUERIED) && static_cast<s32>(cns & ~I_CTIME_QUERIED) == now.tv_nsec)
			ktime_get_real_ts64(&now);
	}
	return timestamp_truncate(now, node);
}

timespec64 inode_set_ctime_to_ts(inode *node, timespec64 ts)
{
	// Normalised: the nanoseconds below one second, the queried bit clear.
	while (ts.tv_nsec >= 1000000000) {
		ts.tv_nsec -= 1000000000;
		ts.tv_sec++;
	}
	while (ts.tv_nsec < 0) {
		ts.tv_nsec += 1000000000;
		ts.tv_sec--;
	}
	node->i_ctime_sec = ts.tv_sec;
	WRITE_ONCE(node->i_ctime_nsec, static_cast<u32>(ts.tv_nsec));
	return ts;
}

static long mg_ctime_updates;
static long mg_ctime_swaps;
static long mg_fine_stamps;

timespec64 inode_set_ctime_current(inode *node)
{
	timespec64 now;

	ktime_get_coarse_real_ts64_mg(&now);
	now = timestamp_truncate(now, node);
	if (!is_mgtime(node)) {
		inode_set_ctime_to_ts(node, now);
		return now;
	}

	u32 cns = READ_ONCE(node->i_ctime_nsec);
	if (cns & I_CTIME_QUERIED) {
		timespec64 ctime = { node->i_ctime_sec, static_cast<s32>(cns & ~I_CTIME_QUERIED) };

		if (!timespec64_after(now, ctime)) {
			// Seen at this time already: stamp a strictly later one.
			ktime_get_real_ts64_mg(&now);
			now = timestamp_truncate(now, node);
			__atomic_add_fetch(&mg_fine_stamps, 1, __ATOMIC_RELAXED);
		}
	}
	__atomic_add_fetch(&mg_ctime_updates, 1, __ATOMIC_RELAXED);

	if (cns == static_cast<u32>(now.tv_nsec) && node->i_ctime_sec == now.tv_sec)
		return now;

	u32 cur = cns;
	for (int tries = 0; tries < 2; tries++) {
		if (__atomic_compare_exchange_n(&node->i_ctime_nsec, &cur, static_cast<u32>(now.tv_nsec), false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
			node->i_ctime_sec = now.tv_sec;
			__atomic_add_fetch(&mg_ctime_swaps, 1, __ATOMIC_RELAXED);
			return now;
		}
		// Lost only to a reader marking it queried: try once more with that.
		if (!(cns & I_CTIME_QUERIED) && cur == (cns | I_CTIME_QUERIED))
			continue;
		break;
	}
	// A concurrent stamp won: report its time.
	return { node->i_ctime_sec, static_cast<s32>(cur & ~I_CTIME_QUERIED) };
}

int inode_update_timestamps(inode *node, int kinds)
{
	int updated = 0;
	timespec64 now;

	if (kinds & (S_MTIME | S_CTIME | S_VERSION)) {
		timespec64 ctime = inode_get_ctime(node);
		timespec64 mtime = inode_get_mtime(node);

		now = inode_set_ctime_current(node);
		if (!timespec64_equal(now, ctime))
			updated |= S_CTIME;
		if (!timespec64_equal(now, mtime)) {
			inode_set_mtime_to_ts(node, now);
			updated |= S_MTIME;
		}
		// Change versions join with the super blocks that count them.
	} else {
		now = current_time(node);
	}

	if (kinds & S_ATIME) {
		if (!timespec64_equal(now, inode_get_atime(node))) {
			inode_set_atime_to_ts(node, now);
			updated |= S_ATIME;
		}
	}
	return updated;
}

int generic_update_time(inode *node, int kinds)
{
	int updated = inode_update_timestamps(node, kinds);
	int dirty = 0;

	if (updated & (S_ATIME | S_MTIME | S_CTIME))
		dirty = (node->i_sb->s_flags & SB_LAZYTIME) ? INO_TIMES_DIRTY : INO_META_DIRTY;
	if (updated & S_VERSION)
		dirty |= INO_META_DIRTY;
	__mark_inode_dirty(node, dirty);
	return updated;
}

int inode_update_time(inode *node, int kinds)
{
	if (node->i_op->update_time)
		return node->i_op->update_time(node, kinds);
	return generic_update_time(node, kinds);
}

bool atime_needs_update(const path *p, inode *node)
{
	(void)p;	// mount flags join with the mount records
	if (node->i_flags & S_NOATIME)
		return false;
	if (node->i_sb->s_flags & (SB_RDONLY | SB_NOATIME))
		return false;
	if ((node->i_sb->s_flags & SB_NODIRATIME) && S_ISDIR(node->i_mode))
		return false;
	return !timespec64_equal(inode_get_atime(node), current_time(node));
}

void touch_atime(const path *p)
{
	inode *node = d_inode(p->dentry);

	if (!atime_needs_update(p, node))
		return;
	// Never wait for a frozen file system to read a file.
	if (!sb_start_write_trylock(node->i_sb))
		return;
	inode_update_time(node, S_ATIME);
	sb_end_write(node->i_sb);
}

int file_update_time_flags(file *f, int iocb_flags)
{
	inode *node = f->f_inode;
	int kinds = 0;

	if ((node->i_flags & S_NOCMTIME) || (f->f_mode & FM_NO_TIME_UPDATE))
		return 0;

	timespec64 now = current_time(node);
	if (!timespec64_equal(inode_get_mtime(node), now))
		kinds |= S_MTIME;
	if (!timespec64_equal(inode_get_ctime(node), now))
		kinds |= S_CTIME;
	if (!kinds)
		return 0;
	if (iocb_flags & IOCB_NOWAIT)
		return -EAGAIN;
	// The update answers the kinds it changed; writers want 0 or an error.
	int ret = inode_update_time(node, kinds);
	return ret < 0 ? ret : 0;
}

int file_update_time(file *f) { return file_update_time_flags(f, 0); }

// Link counts; the caller holds the inode lock.

void clear_nlink(inode *node)
{
	if (node->__i_nlink) {
		node->__i_nlink = 0;
		atomic_long_inc(&node->i_sb->s_remove_count);
	}
}

void set_nlink(inode *node, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(node);
		return;
	}
	if (node->__i_nlink == 0)
		atomic_long_dec(&node->i_sb->s_remove_count);
	node->__i_nlink = nlink;
}

void inc_nlink(inode *node)
{
	if (unlikely(node->__i_nlink == 0)) {
		WARN_ON(!(node->i_state & INO_LINKABLE));
		atomic_long_dec(&node->i_sb->s_remove_count);
	}
	node->__i_nlink++;
}

void drop_nlink(inode *node)
{
	WARN_ON(node->__i_nlink == 0);
	node->__i_nlink--;
	if (!node->__i_nlink)
		atomic_long_inc(&node->i_sb->s_remove_count);
}

// Ownership. No id-mapped mounts yet: every mapping is the identity.

bool in_group_or_capable(mnt_idmap *idmap, const inode *node, kgid_t gid)
{
	(void)idmap;
	(void)node;
	return in_group_p(gid) || capable(CAP_FSETID);
}

bool inode_owner_or_capable(mnt_idmap *idmap, const inode *node)
{
	(void)idmap;
	return node->i_uid == current_fsuid() || capable(CAP_FOWNER);
}

umode_t mode_strip_sgid(mnt_idmap *idmap, const inode *dir, umode_t mode)
{
	if ((mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP))
		return mode;
	if (S_ISDIR(mode) || !dir || !(dir->i_mode & S_ISGID))
		return mode;
	if (in_group_or_capable(idmap, dir, dir->i_gid))
		return mode;
	return mode & ~S_ISGID;
}

void inode_init_owner(mnt_idmap *idmap, inode *node, const inode *dir, umode_t mode)
{
	(void)idmap;
	node->i_uid = current_fsuid();
	if (dir && (dir->i_mode & S_ISGID)) {
		// Set-group-id directories hand their group down, and to subdirectories the bit.
		node->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		node->i_gid = current_fsgid();
	}
	node->i_mode = mode;
}

// Special inodes.

void init_special_inode(inode *node, umode_t mode, dev_t rdev)
{
	node->i_mode = mode;
	if (S_ISCHR(mode)) {
		node->i_fop = &def_chr_fops;
		node->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		node->i_fop = &def_blk_fops;
		node->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		node->i_fop = &pipefifo_fops;
	} else if (!S_ISSOCK(mode)) {
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode, node->i_sb->s_id,
		       node->i_ino);
	}
}
