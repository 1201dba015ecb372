// Is the calling process alone with its address space? A snapshot: processes
// created meanwhile are not seen.
#include <vorna/atomic.h>
#include <vorna/is_single_threaded.h>
#include <vorna/list.h>
#include <vorna/mm.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>

bool current_is_single_threaded()
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;

	if (atomic_read(&task->signal->live) > 1)
		return false;
	// No address space, or one user only (this thread group): nobody shares.
	if (!mm || atomic_read(&mm->mm_users) == 1)
		return true;

	// Other users: look for a thread of another process on this address
	// space. Kernel threads borrow address spaces only for a while.
	bool alone = true;

	rcu_read_lock();
	for (task_struct *p : list_entries_rcu<&task_struct::tasks>(&init_task.tasks)) {
		if ((p->flags & TASK_KTHREAD) || p == task->leader_task)
			continue;
		for (task_struct *t : list_entries_rcu<&task_struct::thread_link>(&p->signal->thread_list)) {
			mm_struct *t_mm = READ_ONCE(t->mm);

			if (!t_mm)	// exiting
				continue;
			if (t_mm == mm) {
				alone = false;
				goto out;
			}
			// The threads of a process share one address space.
			break;
		}
	}
out:
	rcu_read_unlock();
	return alone;
}
