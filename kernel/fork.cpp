// Task creation.
#include <arch/thread_info.h>
#include <vorna/mm.h>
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

mm_struct *get_task_mm(task_struct *task)
{
	// Stand-in: no task lock yet, and spaces change only at start-up; a kernel
	// thread has none, any other task's space gets one more user.
	if (task->flags & TASK_KTHREAD)
		return nullptr;
	mm_struct *mm = task->mm;
	if (mm)
		atomic_inc(&mm->mm_users);
	return mm;
}

void mmput(mm_struct *mm)
{
	// Stand-in: spaces are never torn down yet; the user is dropped and the
	// space stays.
	atomic_dec(&mm->mm_users);
}

void mmgrab_lazy_tlb(mm_struct *mm)
{
	// Stand-in: spaces are never torn down yet, so lazy references need no count.
	(void)mm;
}

void mmdrop_lazy_tlb(mm_struct *mm)
{
	// Stand-in: spaces are never torn down yet, so lazy references need no count.
	(void)mm;
}
