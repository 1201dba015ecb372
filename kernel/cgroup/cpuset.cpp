#include <vorna/cpuset.h>

int cpuset_init()
{
	// Stand-in: no cpuset controller yet.
	return 0;
}

void cpuset_init_smp()
{
	// Stand-in: no cpuset controller yet; there is no top set to widen.
}

void inc_dl_tasks_cs(task_struct *p)
{
	// Stand-in: no cpuset controller yet, so no set counts its deadline tasks.
	(void)p;
}

void dec_dl_tasks_cs(task_struct *p)
{
	// Stand-in: no cpuset controller yet, so no set counts its deadline tasks.
	(void)p;
}

void cpuset_lock()
{
	// Stand-in: no cpuset controller yet; nothing changes the sets' masks.
}

void cpuset_unlock()
{
	// Stand-in: no cpuset controller yet; nothing changes the sets' masks.
}

void cpuset_update_active_cpus()
{
	// Stand-in: no cpuset controller yet; the scheduling domains stay as the
	// boot built them when a processor becomes active or inactive later.
}
