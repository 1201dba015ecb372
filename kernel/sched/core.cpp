#include <vorna/sched.h>

void sched_init()
{
	// Stand-in: no scheduler yet.
}
