// Process-wide settings: priorities and resource limits.
#include <vorna/rlimit.h>

#include "internals.h"

unsigned long task_rlimit(const task_struct *p, unsigned int limit)
{
	// Stand-in: no resource limits yet; every process has the initial ones,
	// and those of the nice and real-time priority limits are 0.
	(void)p;
	if (limit == RLIMIT_SIGPENDING)
		return thread_limit / 2;
	return 0;
}
