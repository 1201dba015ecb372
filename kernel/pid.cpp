#include <vorna/pid.h>

void pid_idr_init()
{
	// Stand-in: no pid allocator yet.
}
