// File-system contexts of tasks: root, working directory and umask.
#include <vorna/errno.h>
#include <vorna/fs_struct.h>
#include <vorna/namei.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>

#include "internals.h"

fs_struct init_fs = {
	.users = 1,
	.seq = __SEQLOCK_UNLOCKED,
	.umask = 0022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};

kmem_cache *fs_cachep;

// Replaces one of the record's paths under the write side of its sequence
// lock, so that lockless walkers see either the old or the new path whole;
// the old references go after the lock is released.
static void replace_path(fs_struct *fs, path *field, const path *with)
{
	path old;

	path_get(with);
	write_seqlock(&fs->seq);
	old = *field;
	*field = *with;
	write_sequnlock(&fs->seq);
	if (old.dentry)
		path_put(&old);
}

void set_fs_root(fs_struct *fs, const path *path) { replace_path(fs, &fs->root, path); }

void set_fs_pwd(fs_struct *fs, const path *path) { replace_path(fs, &fs->pwd, path); }

void get_fs_root(fs_struct *fs, path *root)
{
	read_seqlock_excl(&fs->seq);
	*root = fs->root;
	path_get(root);
	read_sequnlock_excl(&fs->seq);
}

void get_fs_pwd(fs_struct *fs, path *pwd)
{
	read_seqlock_excl(&fs->seq);
	*pwd = fs->pwd;
	path_get(pwd);
	read_sequnlock_excl(&fs->seq);
}

void get_fs_root_and_pwd_rcu(fs_struct *fs, path *root, path *pwd)
{
	unsigned int seq;

	do {
		seq = read_seqbegin(&fs->seq);
		*root = fs->root;
		*pwd = fs->pwd;
	} while (read_seqretry(&fs->seq, seq));
}

static bool replace_if(path *field, const path *old, const path *with)
{
	if (!path_equal(field, old))
		return false;
	path_get(with);
	*field = *with;
	return true;
}

void chroot_fs_refs(const path *old_root, const path *new_root)
{
	int count = 0;

	auto visit = [&](task_struct *t) {
		task_lock(t);
		fs_struct *fs = t->fs;
		if (fs) {
			write_seqlock(&fs->seq);
			count += replace_if(&fs->root, old_root, new_root);
			count += replace_if(&fs->pwd, old_root, new_root);
			write_sequnlock(&fs->seq);
		}
		task_unlock(t);
	};

	read_lock(&task_list_lock);
	for (task_struct *p : list_entries<&task_struct::tasks>(&init_task.tasks))
		for (task_struct *t : list_entries<&task_struct::thread_link>(&p->signal->thread_list))
			visit(t);
	read_unlock(&task_list_lock);
	while (count--)
		path_put(old_root);
}

static void free_fs_struct(fs_struct *fs)
{
	if (fs->root.dentry)
		path_put(&fs->root);
	if (fs->pwd.dentry)
		path_put(&fs->pwd);
	kmem_cache_free(fs_cachep, fs);
}

void exit_fs(task_struct *tsk)
{
	fs_struct *fs = tsk->fs;

	if (!fs)
		return;
	task_lock(tsk);
	read_seqlock_excl(&fs->seq);
	tsk->fs = nullptr;
	bool last = !--fs->users;
	read_sequnlock_excl(&fs->seq);
	task_unlock(tsk);
	if (last)
		free_fs_struct(fs);
}

fs_struct *copy_fs_struct(fs_struct *old)
{
	auto *fs = static_cast<fs_struct *>(kmem_cache_alloc(fs_cachep, GFP_KERNEL));

	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	seqlock_init(&fs->seq);
	fs->umask = old->umask;

	read_seqlock_excl(&old->seq);
	fs->root = old->root;
	if (fs->root.dentry)
		path_get(&fs->root);
	fs->pwd = old->pwd;
	if (fs->pwd.dentry)
		path_get(&fs->pwd);
	read_sequnlock_excl(&old->seq);
	return fs;
}

int unshare_fs_struct()
{
	task_struct *tsk = get_current();
	fs_struct *fs = tsk->fs;
	fs_struct *new_fs = copy_fs_struct(fs);

	if (!new_fs)
		return -ENOMEM;
	task_lock(tsk);
	read_seqlock_excl(&fs->seq);
	bool last = !--fs->users;
	tsk->fs = new_fs;
	read_sequnlock_excl(&fs->seq);
	task_unlock(tsk);
	if (last)
		free_fs_struct(fs);
	return 0;
}

int current_umask() { return get_current()->fs->umask; }
