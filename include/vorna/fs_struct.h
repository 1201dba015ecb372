// A task's file-system context: root, working directory and umask, shared by
// the tasks created with CLONE_FS.
#pragma once

#include <vorna/spinlock.h>
#include <vorna/types.h>

struct kmem_cache;
struct task_struct;

// Stand-in: the count, the lock, the in-exec mark and the umask; root and
// working directory come with path lookup.
struct fs_struct {
	int users;		// tasks sharing it, under lock
	spinlock_t lock;
	int umask;
	bool in_exec;		// an exec is replacing one of its users
};

// The boot task's context.
extern fs_struct init_fs;
// Where contexts come from ("fs_cache").
extern kmem_cache *fs_cachep;

// A new context with one user, copied from old; null on failure.
[[nodiscard]] fs_struct *copy_fs_struct(fs_struct *old);
// Drops the task's user of its context.
void exit_fs(task_struct *tsk);
