// Accounting of processor time to tasks.
#include <vorna/sched.h>

void account_process_tick(task_struct *p, int user_tick)
{
	// Stand-in: no per-task time accounting yet; the tick is not charged.
	(void)p;
	(void)user_tick;
}
