#include <vorna/memcontrol.h>

void mem_cgroup_init()
{
	// Stand-in: no memory controller yet.
}
