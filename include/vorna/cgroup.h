#pragma once

#include <vorna/types.h>

void cgroup_init_early();
int cgroup_init();

struct task_struct;
struct clone_request;

// A new task's side of process creation: pointed at the initial set, then
// prepared (0 or an error; cancel undoes it), then moved into its set.
void cgroup_fork(task_struct *p);
int cgroup_can_fork(task_struct *p, clone_request *args);
void cgroup_cancel_fork(task_struct *p, clone_request *args);
void cgroup_post_fork(task_struct *p, clone_request *args);
// Detach at exit, at release, and drop the set at record free.
void cgroup_exit(task_struct *p);
void cgroup_release(task_struct *p);
void cgroup_free(task_struct *p);

// kthreadd and the threads it forks stay where they are until a thread is
// ready to run its function; then it may be moved.
void cgroup_init_kthreadd();
void cgroup_kthread_ready();
