// Accounting of processor time to tasks.
#include <vorna/sched.h>

#include "sched.h"

void account_process_tick(task_struct *p, int user_tick)
{
	// Stand-in: no per-task time accounting yet; the tick is not charged.
	(void)p;
	(void)user_tick;
}

void account_idle_time(u64 ns)
{
	// Stand-in: no CPU-time counters yet; idle and I/O-wait time are not recorded.
	(void)ns;
}
