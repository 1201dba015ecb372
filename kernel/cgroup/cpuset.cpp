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
