#include <vorna/utsname.h>

void uts_ns_init()
{
	// Stand-in: no UTS namespaces yet.
}
