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
