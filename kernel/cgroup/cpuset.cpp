#include <vorna/cpuset.h>

int cpuset_init()
{
	// Stand-in: no cpuset controller yet.
	return 0;
}
