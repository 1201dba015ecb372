// File-system contexts of tasks.
#include <vorna/fs_struct.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>

fs_struct init_fs = {
	.users = 1,
	.seq = __SEQLOCK_UNLOCKED,
	.umask = 0022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};

kmem_cache *fs_cachep;

fs_struct *copy_fs_struct(fs_struct *old)
{
	// Stand-in: no dentries yet, so the copy is the umask.
	auto *fs = static_cast<fs_struct *>(kmem_cache_alloc(fs_cachep, GFP_KERNEL));
	if (!fs)
		return nullptr;
	fs->users = 1;
	seqlock_init(&fs->seq);
	fs->in_exec = 0;
	fs->root = {};
	fs->pwd = {};
	spin_lock(&old->seq.lock);
	fs->umask = old->umask;
	spin_unlock(&old->seq.lock);
	return fs;
}

static void free_fs_struct(fs_struct *fs)
{
	kmem_cache_free(fs_cachep, fs);
}

void exit_fs(task_struct *tsk)
{
	fs_struct *fs = tsk->fs;

	if (!fs)
		return;
	task_lock(tsk);
	spin_lock(&fs->seq.lock);
	tsk->fs = nullptr;
	bool last = !--fs->users;
	spin_unlock(&fs->seq.lock);
	task_unlock(tsk);
	if (last)
		free_fs_struct(fs);
}
