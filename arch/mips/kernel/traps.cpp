#include <vorna/traps.h>

void trap_init()
{
	// Stand-in: exception vectors are installed with the trap handlers.
}
