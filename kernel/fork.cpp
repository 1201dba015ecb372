// Task creation.
#include <arch/thread_info.h>
#include <vorna/sched_task.h>

// The lowest word of a kernel stack holds a marker that overflow checks look for.
void set_task_stack_end_magic(task_struct *tsk)
{
	auto *end = static_cast<unsigned long *>(tsk->stack) + sizeof(thread_info) / sizeof(unsigned long);
	*end = STACK_END_MAGIC;
}

void fork_init()
{
	// Stand-in: no process creation yet.
}

void proc_caches_init()
{
	// Stand-in: no process caches yet.
}
