// Open-file objects: allocation, reference counting and the release of the
// last reference.
#include <vorna/capability.h>
#include <vorna/cred.h>
#include <vorna/dcache.h>
#include <vorna/errno.h>
#include <vorna/fcntl.h>
#include <vorna/fdtable.h>
#include <vorna/fs.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/mmzone.h>
#include <vorna/module.h>
#include <vorna/mount.h>
#include <vorna/namei.h>
#include <vorna/percpu_counter.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/stat.h>
#include <vorna/slab.h>
#include <vorna/sysctl.h>
#include <vorna/workqueue.h>

#include "internals.h"

// "file-max": starts at 8192, set from the memory at boot.
static unsigned long files_stat_max_files = 8192;
// Allocated files (counted ones only); exact only when summed.
static percpu_counter nr_files;
static kmem_cache *filp_cachep;
static kmem_cache *bfilp_cachep;

unsigned long get_max_files() { return READ_ONCE(files_stat_max_files); }

// FM_READ and FM_WRITE from the access mode; 3 gives neither.
static unsigned int open_fmode(unsigned int flags) { return ((flags + 1) & O_ACCMODE) & (FM_READ | FM_WRITE); }

static s64 get_nr_files() { return percpu_counter_read_positive(&nr_files); }

static backing_file *to_backing_file(file *f) { return container_of(f, &backing_file::file); }
static const backing_file *to_backing_file(const file *f) { return container_of(f, &backing_file::file); }

const path *backing_file_user_path(const file *f) { return &to_backing_file(f)->user_path; }

void backing_file_set_user_path(file *f, const path *p) { to_backing_file(f)->user_path = *p; }

file *get_file(file *f)
{
	file_ref_inc(&f->f_ref);
	return f;
}

static file *__get_file_rcu(file **slot)
{
	file *f = rcu_dereference(*slot);
	if (!f)
		return nullptr;
	if (!file_ref_get(&f->f_ref))
		return ERR_PTR<file>(-EAGAIN);
	// The object may have been freed and reused for another file meanwhile:
	// it counts only if the slot still names it.
	smp_rmb();
	if (f == READ_ONCE(*slot))
		return f;
	fput(f);
	return ERR_PTR<file>(-EAGAIN);
}

file *get_file_rcu(file **slot)
{
	for (;;) {
		file *f = __get_file_rcu(slot);
		if (!IS_ERR(f))
			return f;
	}
}

file *get_file_active(file **slot)
{
	rcu_read_lock();
	file *f = __get_file_rcu(slot);
	rcu_read_unlock();
	return IS_ERR(f) ? nullptr : f;
}

// Allocation.

static void file_free(file *f)
{
	if (!(f->f_mode & FM_UNCOUNTED))
		percpu_counter_dec(&nr_files);
	put_cred(f->f_cred);
	if (unlikely(f->f_mode & FM_BACKING)) {
		path_put(backing_file_user_path(f));
		kmem_cache_free(bfilp_cachep, to_backing_file(f));
	} else {
		kmem_cache_free(filp_cachep, f);
	}
}

static void init_file(file *f, unsigned int flags, const cred *c)
{
	f->f_cred = get_cred(c);
	spin_lock_init(&f->f_lock);
	mutex_init(&f->f_pos_lock);
	f->f_path = {};
	f->f_ra = {};
	f->f_op = nullptr;
	f->f_mapping = nullptr;
	f->private_data = nullptr;
	f->f_inode = nullptr;
	f->f_owner = nullptr;
	f->f_ep = nullptr;
	f->f_iocb_flags = 0;
	f->f_pos = 0;
	f->f_wb_err = 0;
	f->f_sb_err = 0;
	f->f_flags = flags;
	f->f_mode = open_fmode(flags) | FM_NOTIFY_NO_PERM;
	// Last: lock-free lookups may see this object as soon as the count is live.
	file_ref_init(&f->f_ref, 1);
}

// Whether the limit lets the caller have one more file; reports the first
// time the count passes what was last reported.
static bool files_below_limit()
{
	static long old_max;

	if (get_nr_files() < static_cast<s64>(get_max_files()) || capable(CAP_SYS_ADMIN))
		return true;
	if (percpu_counter_sum_positive(&nr_files) < static_cast<s64>(get_max_files()))
		return true;
	if (get_nr_files() > old_max) {
		pr_info("VFS: file-max limit %lu reached\n", get_max_files());
		old_max = static_cast<long>(get_nr_files());
	}
	return false;
}

file *alloc_empty_file(unsigned int flags, const cred *c)
{
	if (!files_below_limit())
		return ERR_PTR<file>(-ENFILE);
	auto *f = static_cast<file *>(kmem_cache_alloc(filp_cachep, GFP_KERNEL));
	if (unlikely(!f))
		return ERR_PTR<file>(-ENOMEM);
	init_file(f, flags, c);
	percpu_counter_inc(&nr_files);
	return f;
}

file *alloc_empty_file_noaccount(unsigned int flags, const cred *c)
{
	auto *f = static_cast<file *>(kmem_cache_alloc(filp_cachep, GFP_KERNEL));
	if (unlikely(!f))
		return ERR_PTR<file>(-ENOMEM);
	init_file(f, flags, c);
	f->f_mode |= FM_UNCOUNTED;
	return f;
}

file *alloc_empty_backing_file(unsigned int flags, const cred *c)
{
	auto *ff = static_cast<backing_file *>(kmem_cache_alloc(bfilp_cachep, GFP_KERNEL));
	if (unlikely(!ff))
		return ERR_PTR<file>(-ENOMEM);
	init_file(&ff->file, flags, c);
	ff->user_path = {};
	ff->file.f_mode |= FM_BACKING | FM_UNCOUNTED;
	return &ff->file;
}

// The request flags every request on a file with these open flags starts from.
static int iocb_flags_of(unsigned int flags)
{
	int res = 0;
	if (flags & O_APPEND)
		res |= IOCB_APPEND;
	if (flags & O_DIRECT)
		res |= IOCB_DIRECT;
	if (flags & O_DSYNC)
		res |= IOCB_DSYNC;
	if (flags & OPEN_FULL_SYNC)
		res |= IOCB_SYNC;
	return res;
}

void file_init_path(file *f, const path *p, const file_operations *fop)
{
	f->f_path = *p;
	f->f_inode = d_inode(p->dentry);
	f->f_mapping = f->f_inode->i_mapping;
	f->f_wb_err = errseq_sample(&f->f_mapping->wb_err);
	f->f_sb_err = errseq_sample(&f->f_inode->i_sb->s_wb_err);
	if (fop->llseek)
		f->f_mode |= FM_SEEKABLE;
	if ((f->f_mode & FM_READ) && (fop->read || fop->read_iter))
		f->f_mode |= FM_CAN_READ;
	if ((f->f_mode & FM_WRITE) && (fop->write || fop->write_iter))
		f->f_mode |= FM_CAN_WRITE;
	f->f_iocb_flags = static_cast<unsigned int>(iocb_flags_of(f->f_flags));
	f->f_mode |= FM_OPENED;
	f->f_op = fop;
	if ((f->f_mode & (FM_READ | FM_WRITE)) == FM_READ)
		atomic_inc(&f->f_inode->i_readcount);
}

file *alloc_file_clone(file *base, unsigned int flags, const file_operations *fop)
{
	file *f = alloc_empty_file(flags, current_cred());
	if (IS_ERR(f))
		return f;
	file_init_path(f, &base->f_path, fop);
	path_get(&f->f_path);
	f->f_mapping = base->f_mapping;
	return f;
}

// The last reference.

static void __fput(file *f)
{
	if (unlikely(!(f->f_mode & FM_OPENED)))
		goto out;

	{
		dentry *d = f->f_path.dentry;
		vfsmount *mnt = f->f_path.mnt;
		inode *ino = f->f_inode;
		unsigned int mode = f->f_mode;

		fsnotify_close(f);
		if (unlikely(f->f_ep))
			eventpoll_release_file(f);
		locks_remove_file(f);
		if (unlikely(f->f_flags & OPEN_ASYNC_SIGNAL) && f->f_op->fasync)
			f->f_op->fasync(-1, f, 0);
		if (f->f_op->release)
			f->f_op->release(ino, f);
		if (unlikely(S_ISCHR(ino->i_mode) && ino->i_cdev && !(mode & FM_PATH_ONLY)))
			cdev_put(ino->i_cdev);
		module_put(f->f_op->owner);
		file_f_owner_release(f);
		if ((mode & (FM_READ | FM_WRITE)) == FM_READ) {
			atomic_dec(&ino->i_readcount);
		} else if (mode & FM_WRITER) {
			atomic_dec(&ino->i_writecount);
			mnt_put_write_access(mnt);
			if (unlikely(mode & FM_BACKING))
				mnt_put_write_access(backing_file_user_path(f)->mnt);
		}
		dput(d);
		if (unlikely(mode & FM_UNMOUNT_ON_CLOSE))
			dissolve_on_fput(mnt);
		mntput(mnt);
	}
out:
	file_free(f);
}

// Files whose release waits for the work queue, newest first.
static lockless_list delayed_fput_list;
static delayed_work delayed_fput_work;

static void delayed_fput(work_item *)
{
	lockless_list_node *node = llist_del_all(&delayed_fput_list);

	while (node) {
		lockless_list_node *next = node->next;
		__fput(container_of(node, &file::f_llist));
		node = next;
	}
}

static void ____fput(callback_record *work) { __fput(container_of(work, &file::f_task_work)); }

void flush_delayed_fput()
{
	delayed_fput(nullptr);
	flush_delayed_work(&delayed_fput_work);
}

// Releases from interrupt context and soft-interrupt-disabled sections never
// run in the caller.
static bool fput_in_caller_unsafe() { return in_interrupt() || in_nmi(); }

static void __fput_deferred(file *f)
{
	if (unlikely(!(f->f_mode & (FM_OPENED | FM_BACKING)))) {
		file_free(f);
		return;
	}
	task_struct *task = get_current();
	if (likely(!fput_in_caller_unsafe() && !(task->flags & TASK_KTHREAD))) {
		f->f_task_work.func = ____fput;
		if (!task_work_add(task, &f->f_task_work, TWN_RESUME))
			return;
		// The task is past its last task work: the work queue takes it.
	}
	if (llist_add(&f->f_llist, &delayed_fput_list))
		queue_delayed_work(system_percpu_wq, &delayed_fput_work, 1);
}

void fput(file *f)
{
	if (file_ref_put(&f->f_ref))
		__fput_deferred(f);
}

void __fput_sync(file *f)
{
	if (file_ref_put(&f->f_ref))
		__fput(f);
}

void fput_close(file *f)
{
	if (file_ref_put_close(&f->f_ref))
		__fput_deferred(f);
}

void fput_close_sync(file *f)
{
	if (file_ref_put_close(&f->f_ref))
		__fput(f);
}

// Statistics.

static unsigned long files_stat_nr[3];	// allocated, free (always 0), file-max

static int proc_nr_files(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat_nr[0] = static_cast<unsigned long>(percpu_counter_sum_positive(&nr_files));
	files_stat_nr[1] = 0;
	files_stat_nr[2] = get_max_files();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static unsigned long files_max_lower;
static unsigned long files_max_upper = 0x7fffffff;
static unsigned int nr_open_min = NR_OPEN_DEFAULT;
static unsigned int nr_open_max = NR_OPEN_MAX;

static const ctl_table fs_stat_sysctls[] = {
	{"file-nr", files_stat_nr, sizeof(files_stat_nr), 0444, proc_nr_files, nullptr, nullptr, nullptr},
	{"file-max", &files_stat_max_files, sizeof(files_stat_max_files), 0644, proc_doulongvec_minmax, nullptr,
	 &files_max_lower, &files_max_upper},
	{"nr_open", &sysctl_nr_open, sizeof(unsigned int), 0644, proc_douintvec_minmax, nullptr, &nr_open_min,
	 &nr_open_max},
};

static int init_fs_stat_sysctls()
{
	__register_sysctl_init("fs", fs_stat_sysctls, "fs_stat_sysctls", ARRAY_SIZE(fs_stat_sysctls));
	return 0;
}
fs_initcall(init_fs_stat_sysctls);

// Start-up.

void files_init()
{
	constexpr unsigned int flags = SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT | SLAB_TYPESAFE_BY_RCU;
	kmem_cache_args args = {};
	args.use_freeptr_offset = true;
	args.freeptr_offset = offsetof(file, f_freeptr);
	filp_cachep = __kmem_cache_create_args("filp", sizeof(file), &args, flags);
	args.freeptr_offset = offsetof(backing_file, file.f_freeptr);
	bfilp_cachep = __kmem_cache_create_args("bfilp", sizeof(backing_file), &args, flags);
	if (percpu_counter_init(&nr_files, 0, GFP_KERNEL))
		panic("files_init: no per-CPU counter");
	INIT_DELAYED_WORK(&delayed_fput_work, delayed_fput);
}

unsigned long files_maxfiles_for(unsigned long total_pages, unsigned long free_pages)
{
	unsigned long reserve = min((total_pages - min(free_pages, total_pages)) * 3 / 2, total_pages - 1);
	unsigned long n = ((total_pages - reserve) * (PAGE_SIZE / 1024)) / 10;
	return max(n, 8192ul);
}

void files_maxfiles_init()
{
	sysinfo_mem si;
	si_meminfo(&si);
	files_stat_max_files = files_maxfiles_for(si.totalram, si.freeram);
}
