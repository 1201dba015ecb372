#include <vorna/srcu.h>

void srcu_init()
{
	// Stand-in: no sleepable RCU yet.
}
