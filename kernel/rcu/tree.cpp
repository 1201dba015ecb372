#include <vorna/rcupdate.h>

void rcu_init()
{
	// Stand-in: no RCU yet.
}

void rcu_scheduler_starting()
{
	// Stand-in: no RCU yet.
}
