#include <vorna/pid.h>
#include <vorna/sched_task.h>

void pid_idr_init()
{
	// Stand-in: no pid allocator yet.
}

int task_pid_nr(task_struct *tsk)
{
	// Stand-in: no pid numbers yet; the boot task, the only one, is 0.
	(void)tsk;
	return 0;
}
