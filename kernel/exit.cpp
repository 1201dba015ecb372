// Task exit.
#include <vorna/panic.h>
#include <vorna/sched_task.h>

void make_task_dead(int signr)
{
	// Stand-in: no task exit yet; the oopsed task cannot be ended, so the system stops.
	(void)signr;
	panic("Attempted to kill the idle task!");
}
