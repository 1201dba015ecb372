// Task exit.
#include <vorna/panic.h>
#include <vorna/sched_task.h>

void make_task_dead(int signr)
{
	// Stand-in: no task exit yet; the oopsed task cannot be ended, so the system stops.
	(void)signr;
	panic("Attempted to kill the idle task!");
}

void put_task_struct_rcu_user(task_struct *p)
{
	// Stand-in: task records are not freed yet; the dead task's record and stack stay.
	(void)p;
}
