// Task records and their creation.
#pragma once

#include <arch/thread_info.h>
#include <vorna/types.h>

constexpr unsigned long STACK_END_MAGIC = 0x57AC6E9D;

// Stand-in: the fields start-up touches; the scheduler and process code own the rest.
struct task_struct {
	void *stack;
	unsigned long stack_canary;
	char comm[16];
};

extern task_struct init_task;

void set_task_stack_end_magic(task_struct *tsk);
void fork_init();
void proc_caches_init();

// The running task.
static inline task_struct *get_current() { return current_thread_info()->task; }
int task_pid_nr(task_struct *tsk);
