// A task's file-system context: root, working directory and umask, shared by
// the tasks created with CLONE_FS.
#pragma once

#include <vorna/fs.h>
#include <vorna/seqlock.h>
#include <vorna/types.h>

struct kmem_cache;
struct task_struct;

struct fs_struct {
	int users;		// tasks sharing it, under seq.lock
	seqlock_t seq;		// writers of root and pwd bump the count
	int umask;
	int in_exec;		// an exec is replacing one of its users
	path root, pwd;		// each with its references
};

// The boot task's context.
extern fs_struct init_fs;
// Where contexts come from ("fs_cache").
extern kmem_cache *fs_cachep;

// A new context with one user, copied from old; null on failure.
[[nodiscard]] fs_struct *copy_fs_struct(fs_struct *old);
// Drops the task's user of its context.
void exit_fs(task_struct *tsk);
// Gives the caller a private copy of its context: 0 or -ENOMEM.
[[nodiscard]] int unshare_fs_struct();
void set_fs_root(fs_struct *fs, const path *path);
void set_fs_pwd(fs_struct *fs, const path *path);
int current_umask();

// Root or working directory with new references (the record's lock held
// for the copy).
void get_fs_root(fs_struct *fs, path *root);
void get_fs_pwd(fs_struct *fs, path *pwd);
