#include <vorna/cgroup.h>

void cgroup_init_early()
{
	// Stand-in: no control groups yet; nothing to set up.
}

int cgroup_init()
{
	// Stand-in: no control groups yet; nothing to register.
	return 0;
}
