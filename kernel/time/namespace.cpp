#include <vorna/time_namespace.h>

void time_ns_init()
{
	// Stand-in: no time namespaces yet.
}
