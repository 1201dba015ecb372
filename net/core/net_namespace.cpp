#include <vorna/net_namespace.h>

void net_ns_init()
{
	// Stand-in: no network namespaces yet.
}
