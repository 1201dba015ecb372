// Program execution.
#pragma once

// Executes a program in the current task: a negative error, or 0 and the task
// continues in the program when it next leaves the kernel.
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);

struct task_struct;
// Names the task (its comm, at most 15 characters, the rest zero); exec tells
// that a program execution renames it.
void __set_task_comm(task_struct *tsk, const char *from, bool exec);
static inline void set_task_comm(task_struct *tsk, const char *from) { __set_task_comm(tsk, from, false); }

struct path;
// Whether programs may not be run from the path's mount or super block.
bool path_noexec(const path *path);
