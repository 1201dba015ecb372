// Capabilities: the privileges a task's credentials hold.
#include <vorna/capability.h>

bool has_capability_noaudit(task_struct *t, int cap)
{
	// Stand-in: no capability sets yet; only kernel tasks run, and they hold the
	// full set of the initial credentials.
	(void)t;
	(void)cap;
	return true;
}

bool capable(int cap)
{
	// Stand-in: no capability sets yet; only kernel tasks run, and they hold the
	// full set of the initial credentials.
	(void)cap;
	return true;
}

int cap_task_setscheduler(task_struct *p)
{
	// Stand-in: no capability sets yet; every task holds the full set, so the
	// target's permitted set is always within the caller's.
	(void)p;
	return 0;
}

int cap_task_setnice(task_struct *p, int nice)
{
	// Stand-in: no capability sets yet; every task holds the full set, so the
	// target's permitted set is always within the caller's.
	(void)p;
	(void)nice;
	return 0;
}
