// Super blocks: finding or creating the instance a mount needs, anonymous
// device numbers, the active and passive references and the tear-down.
#include <vorna/backing-dev.h>
#include <vorna/dcache.h>
#include <vorna/fs.h>
#include <vorna/idr.h>
#include <vorna/kdev_t.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/wait_bit.h>
#include <vorna/workqueue.h>

#include "internals.h"

static LIST_HEAD(super_blocks);
static DEFINE_SPINLOCK(sb_lock);

static const super_ops default_op = {};

static const char *const sb_writers_name[SB_FREEZE_LEVELS] = { "sb_writers", "sb_pagefaults", "sb_internal" };

// Life states are bits of s_flags, set once each; waiters sleep on the word.
static bool sb_flags_have(super_block *sb, unsigned long bits) { return READ_ONCE(sb->s_flags) & bits; }

static void super_wake(super_block *sb, unsigned long flag)
{
	// Release: whoever sees the bit sees the set-up before it.
	__atomic_or_fetch(&sb->s_flags, flag, __ATOMIC_RELEASE);
	smp_mb();
	wake_up_var(&sb->s_flags);
}

// Waits until the super block is born or dying, then takes s_umount unless it
// is dying; false (unlocked) for a dying one.
static bool super_lock(super_block *sb, bool excl) __no_lock_analysis
{
	wait_var_event(&sb->s_flags, [sb] { return sb_flags_have(sb, SB_BORN | SB_DYING); });
	if (sb_flags_have(sb, SB_DYING))
		return false;
	if (excl)
		down_write(&sb->s_umount);
	else
		down_read(&sb->s_umount);
	if (sb_flags_have(sb, SB_DYING)) {
		if (excl)
			up_write(&sb->s_umount);
		else
			up_read(&sb->s_umount);
		return false;
	}
	WARN_ON_ONCE(!sb_flags_have(sb, SB_BORN));
	return true;
}

static void super_unlock(super_block *sb, bool excl) __no_lock_analysis
{
	if (excl)
		up_write(&sb->s_umount);
	else
		up_read(&sb->s_umount);
}

bool super_trylock_shared(super_block *sb)
{
	if (!down_read_trylock(&sb->s_umount))
		return false;
	if (!sb_flags_have(sb, SB_DYING) && sb->s_root && sb_flags_have(sb, SB_BORN))
		return true;
	up_read(&sb->s_umount);
	return false;
}

// The per-super-block cache shrinker: its dentries, inodes and the file
// system's own objects, in proportion to their counts.

static unsigned long super_cache_count(shrinker *shrink, shrink_request *sc)
{
	super_block *sb = static_cast<super_block *>(shrink->private_data);
	long total = 0;

	// Counting takes no lock: a super block still being set up is left alone.
	if (!(__atomic_load_n(&sb->s_flags, __ATOMIC_ACQUIRE) & SB_BORN))
		return 0;
	if (sb->s_op->nr_cached_objects)
		total = sb->s_op->nr_cached_objects(sb, sc);
	total += static_cast<long>(list_lru_shrink_count(&sb->s_dentry_lru, sc));
	total += static_cast<long>(list_lru_shrink_count(&sb->s_inode_lru, sc));
	if (!total)
		return SHRINK_EMPTY;
	return vfs_pressure_ratio(static_cast<unsigned long>(total));
}

static unsigned long super_cache_scan(shrinker *shrink, shrink_request *sc)
{
	super_block *sb = static_cast<super_block *>(shrink->private_data);
	long fs_objects = 0;

	// Reclaim from inside a file system must not recurse into one.
	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_STOP;
	if (!super_trylock_shared(sb))
		return SHRINK_STOP;

	if (sb->s_op->nr_cached_objects)
		fs_objects = sb->s_op->nr_cached_objects(sb, sc);
	long inodes = static_cast<long>(list_lru_shrink_count(&sb->s_inode_lru, sc));
	long dentries = static_cast<long>(list_lru_shrink_count(&sb->s_dentry_lru, sc));
	long total = dentries + inodes + fs_objects + 1;
	long target = static_cast<long>(sc->nr_to_scan);
	auto share = [&](long count) { return (target / total) * count + (target % total) * count / total; };

	// Dentries pin inodes: prune them first, and scan at least one of each.
	long freed;
	sc->nr_to_scan = static_cast<unsigned long>(share(dentries) + 1);
	freed = prune_dcache_sb(sb, sc);
	sc->nr_to_scan = static_cast<unsigned long>(share(inodes) + 1);
	freed += prune_icache_sb(sb, sc);
	long fs_share = share(fs_objects);
	if (fs_share) {
		sc->nr_to_scan = static_cast<unsigned long>(fs_share + 1);
		freed += sb->s_op->free_cached_objects(sb, sc);
	}
	up_read(&sb->s_umount);
	return static_cast<unsigned long>(freed);
}

// Creating and freeing the record.

static void destroy_super_work(work_item *work)
{
	super_block *s = container_of(work, &super_block::destroy_work);

	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		percpu_free_rwsem(&s->s_writers.rw_sem[i]);
	kfree(s->s_subtype);
	kfree(s);
}

static void destroy_super_rcu(rcu_head *head)
{
	super_block *s = container_of(head, &super_block::rcu);

	// Freeing the freeze semaphores may sleep.
	INIT_WORK(&s->destroy_work, destroy_super_work);
	schedule_work(&s->destroy_work);
}

// A record that was never published: no grace period needed.
static void destroy_unused_super(super_block *s) __no_lock_analysis
{
	if (!s)
		return;
	up_write(&s->s_umount);
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	shrinker_free(s->s_shrink);
	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		percpu_free_rwsem(&s->s_writers.rw_sem[i]);
	kfree(s);
}

static super_block *alloc_super(filesystem_type *type, unsigned int flags, user_namespace *user_ns) __no_lock_analysis
{
	super_block *s = static_cast<super_block *>(kzalloc(sizeof(*s), GFP_KERNEL));
	int i;

	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_list);
	s->s_user_ns = user_ns;
	init_rwsem(&s->s_umount);
	// Returned locked: nobody may use it before its creator filled it.
	down_write(&s->s_umount);

	for (i = 0; i < SB_FREEZE_LEVELS; i++) {
		if (__percpu_init_rwsem(&s->s_writers.rw_sem[i], sb_writers_name[i], nullptr))
			goto fail_writers;
	}
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = flags;
	if (s->s_user_ns)
		s->s_iflags |= SB_I_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_BL_HEAD(&s->s_roots);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_mounts);
	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	mutex_init(&s->s_vfs_rename_mutex);
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = static_cast<time64_t>(1ull << 63);
	s->s_time_max = static_cast<time64_t>(~(1ull << 63));

	s->s_shrink = shrinker_alloc(SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE, "sb-%s", type->name);
	if (!s->s_shrink)
		goto fail_lru;
	s->s_shrink->count = super_cache_count;
	s->s_shrink->scan = super_cache_scan;
	s->s_shrink->batch = 1024;
	s->s_shrink->private_data = s;
	if (__list_lru_init(&s->s_dentry_lru, true, s->s_shrink))
		goto fail_lru;
	if (__list_lru_init(&s->s_inode_lru, true, s->s_shrink))
		goto fail_lru;
	return s;

fail_lru:
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	if (s->s_shrink)
		shrinker_free(s->s_shrink);
	i = SB_FREEZE_LEVELS;
fail_writers:
	while (--i >= 0)
		percpu_free_rwsem(&s->s_writers.rw_sem[i]);
	up_write(&s->s_umount);
	kfree(s);
	return nullptr;
}

// Passive references, under sb_lock.

static void __put_super(super_block *s)
{
	if (--s->s_count)
		return;
	list_del_init(&s->s_list);
	WARN_ON(!list_empty(&s->s_mounts));
	hlist_del_init(&s->s_instances);
	filesystem_type *type = s->s_type;
	call_rcu(&s->rcu, destroy_super_rcu);
	if (type)
		put_filesystem(type);
}

void put_super(super_block *s)
{
	spin_lock(&sb_lock);
	__put_super(s);
	spin_unlock(&sb_lock);
}

static void kill_super_notify(super_block *sb)
{
	// kill_sb may have done it already.
	if (sb_flags_have(sb, SB_DEAD))
		return;
	spin_lock(&sb_lock);
	super_wake(sb, SB_DEAD);
	spin_unlock(&sb_lock);
}

void deactivate_locked_super(super_block *s) __no_lock_analysis
{
	filesystem_type *fs = s->s_type;

	if (atomic_dec_and_test(&s->s_active)) {
		if (s->s_shrink)
			shrinker_free(s->s_shrink);
		s->s_shrink = nullptr;
		fs->kill_sb(s);
		kill_super_notify(s);
		// May sleep: not under sb_lock.
		list_lru_destroy(&s->s_dentry_lru);
		list_lru_destroy(&s->s_inode_lru);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

void deactivate_super(super_block *s) __no_lock_analysis
{
	// Above 1 only the count changes; the last reference goes under s_umount.
	if (atomic_add_unless(&s->s_active, -1, 1))
		return;
	down_write(&s->s_umount);
	deactivate_locked_super(s);
}

// With sb_lock held; on success s_umount is held for writing and an active
// reference taken. On failure the super block was dying: wait for it to die.
static bool grab_super(super_block *sb) __no_lock_analysis
{
	sb->s_count++;
	spin_unlock(&sb_lock);
	bool locked = super_lock(sb, true);
	if (locked) {
		if (atomic_inc_not_zero(&sb->s_active)) {
			put_super(sb);
			return true;
		}
		super_unlock(sb, true);
	}
	wait_var_event(&sb->s_flags, [sb] { return sb_flags_have(sb, SB_DEAD); });
	put_super(sb);
	return false;
}

// Publishing a new super block, with sb_lock held.
static void publish_super(super_block *s, filesystem_type *type)
{
	s->s_type = type;
	strscpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
}

super_block *sget_fc(fs_context *fc, int (*test)(super_block *, fs_context *), int (*set)(super_block *, fs_context *))
{
	super_block *s = nullptr;
	user_namespace *user_ns = fc->global ? nullptr : fc->user_ns;
	int err;

	if (user_ns && !(fc->fs_type->fs_flags & (FS_USERNS_MOUNT | FS_USERNS_ALLOWED))) {
		errorf_prefixed(fc, "VFS: Mounting from non-initial user namespace is not allowed");
		return static_cast<super_block *>(ERR_PTR(-EPERM));
	}

retry:
	spin_lock(&sb_lock);
	if (test) {
		for (super_block *old : hlist_entries<&super_block::s_instances>(&fc->fs_type->fs_supers)) {
			if (sb_flags_have(old, SB_DEAD) || !test(old, fc))
				continue;
			if (user_ns != old->s_user_ns || fc->exclusive) {
				spin_unlock(&sb_lock);
				destroy_unused_super(s);
				if (fc->exclusive)
					warnf_prefixed(fc, "reusing existing filesystem not allowed");
				else
					warnf_prefixed(fc, "reusing existing filesystem in another namespace not allowed");
				return static_cast<super_block *>(ERR_PTR(-EBUSY));
			}
			if (!grab_super(old))
				goto retry;
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(fc->fs_type, fc->sb_flags, user_ns);
		if (!s)
			return static_cast<super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}

	s->s_fs_info = fc->s_fs_info;
	err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<super_block *>(ERR_PTR(err));
	}
	fc->s_fs_info = nullptr;
	s->s_iflags |= fc->s_iflags;
	publish_super(s, fc->fs_type);
	spin_unlock(&sb_lock);
	get_filesystem(s->s_type);
	if (s->s_shrink)
		shrinker_register(s->s_shrink);
	return s;
}

super_block *sget(filesystem_type *type, int (*test)(super_block *, void *), int (*set)(super_block *, void *),
		  int flags, void *data)
{
	super_block *s = nullptr;
	int err;

retry:
	spin_lock(&sb_lock);
	if (test) {
		for (super_block *old : hlist_entries<&super_block::s_instances>(&type->fs_supers)) {
			if (sb_flags_have(old, SB_DEAD) || !test(old, data))
				continue;
			if (!grab_super(old))
				goto retry;
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type, static_cast<unsigned int>(flags), nullptr);
		if (!s)
			return static_cast<super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}

	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<super_block *>(ERR_PTR(err));
	}
	publish_super(s, type);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	if (s->s_shrink)
		shrinker_register(s->s_shrink);
	return s;
}

// Anonymous device numbers: minors 1 to 0xfffff of major 0.

static DEFINE_IDA(unnamed_dev_ida);

int get_anon_bdev(dev_t *p)
{
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, MINORMASK, GFP_ATOMIC);

	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = MKDEV(0, static_cast<unsigned int>(dev));
	return 0;
}

void free_anon_bdev(dev_t dev) { ida_free(&unnamed_dev_ida, MINOR(dev)); }

int set_anon_super(super_block *s, void *data)
{
	(void)data;
	return get_anon_bdev(&s->s_dev);
}

int set_anon_super_fc(super_block *s, fs_context *fc)
{
	(void)fc;
	return set_anon_super(s, nullptr);
}

// Tear-down.

void generic_shutdown_super(super_block *sb) __no_lock_analysis
{
	const super_ops *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~SB_ACTIVE;
		evict_inodes(sb);
		fsnotify_sb_delete(sb);
		if (sb->s_dio_done_wq) {
			destroy_workqueue(sb->s_dio_done_wq);
			sb->s_dio_done_wq = nullptr;
		}
		if (sop->put_super)
			sop->put_super(sb);

		if (!list_empty(&sb->s_inodes)) {
			// Left in use: poison them so that later use fails cleanly.
			WARN(true, "VFS: Busy inodes after unmount of %s (%s)", sb->s_id, sb->s_type->name);
			spin_lock(&sb->s_inode_list_lock);
			for (inode *node : list_entries<&inode::i_sb_list>(&sb->s_inodes)) {
				node->i_op = reinterpret_cast<const inode_operations *>(0xf5f5f5f5ul);
				node->i_sb = reinterpret_cast<super_block *>(0xf5f5f5f5ul);
				node->i_mapping = reinterpret_cast<address_space *>(0xf5f5f5f5ul);
			}
			spin_unlock(&sb->s_inode_list_lock);
		}
	}
	// Stays on its type's list until kill_sb is done, so that sget_fc waits for it.
	super_wake(sb, SB_DYING);
	super_unlock(sb, true);
}

void kill_anon_super(super_block *sb)
{
	dev_t dev = sb->s_dev;

	generic_shutdown_super(sb);
	kill_super_notify(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

// Getting a tree.

static int test_single_super(super_block *s, fs_context *fc)
{
	(void)s;
	(void)fc;
	return 1;
}

static int test_keyed_super(super_block *s, fs_context *fc) { return s->s_fs_info == fc->s_fs_info; }

static int vfs_get_super(fs_context *fc, int (*test)(super_block *, fs_context *),
			 int (*fill_super)(super_block *sb, fs_context *fc)) __no_lock_analysis
{
	super_block *sb = sget_fc(fc, test, set_anon_super_fc);
	int err;

	if (IS_ERR(sb))
		return static_cast<int>(PTR_ERR(sb));

	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err) {
			deactivate_locked_super(sb);
			return err;
		}
		sb->s_flags |= SB_ACTIVE;
	}
	fc->root = dget(sb->s_root);
	return 0;
}

int get_tree_nodev(fs_context *fc, int (*fill_super)(super_block *sb, fs_context *fc))
{
	return vfs_get_super(fc, nullptr, fill_super);
}

int get_tree_single(fs_context *fc, int (*fill_super)(super_block *sb, fs_context *fc))
{
	return vfs_get_super(fc, test_single_super, fill_super);
}

int get_tree_keyed(fs_context *fc, int (*fill_super)(super_block *sb, fs_context *fc), void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, test_keyed_super, fill_super);
}

int vfs_get_tree(fs_context *fc)
{
	if (fc->root)
		return -EBUSY;

	int error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;

	if (!fc->root)
		panic("Filesystem %s get_tree() didn't set fc->root, returned %i\n", fc->fs_type->name, error);

	super_block *sb = fc->root->d_sb;
	WARN_ON(!sb->s_bdi);
	// The wake-up orders the set-up before the bit for lock-free readers.
	super_wake(sb, SB_BORN);
	if (sb->s_maxbytes < 0)
		WARN(true, "%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name, sb->s_maxbytes);
	return 0;
}

// Walks.

static void __iterate_supers(list_head *from, bool reverse, void (*f)(super_block *, void *), void *arg,
			     bool excl, bool unlocked) __no_lock_analysis
{
	super_block *p = nullptr;

	spin_lock(&sb_lock);
	list_head *pos = reverse ? from->prev : from->next;
	while (pos != from) {
		super_block *sb = container_of(pos, &super_block::s_list);

		if (sb_flags_have(sb, SB_DYING)) {
			pos = reverse ? pos->prev : pos->next;
			continue;
		}
		sb->s_count++;
		spin_unlock(&sb_lock);

		if (unlocked) {
			f(sb, arg);
		} else if (super_lock(sb, excl)) {
			f(sb, arg);
			super_unlock(sb, excl);
		}

		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
		pos = reverse ? pos->prev : pos->next;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

void iterate_supers(void (*f)(super_block *, void *), void *arg)
{
	__iterate_supers(&super_blocks, false, f, arg, false, false);
}

void iterate_supers_type(filesystem_type *type, void (*f)(super_block *, void *), void *arg) __no_lock_analysis
{
	super_block *p = nullptr;

	spin_lock(&sb_lock);
	for (hlist_node *pos = type->fs_supers.first; pos;) {
		super_block *sb = container_of(pos, &super_block::s_instances);

		if (sb_flags_have(sb, SB_DYING)) {
			pos = pos->next;
			continue;
		}
		sb->s_count++;
		spin_unlock(&sb_lock);
		if (super_lock(sb, false)) {
			f(sb, arg);
			super_unlock(sb, false);
		}
		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
		pos = pos->next;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}
