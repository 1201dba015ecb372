#include <vorna/utsname.h>

// Stand-in: only the node name is filled in until the UTS namespaces are built.
uts_namespace init_uts_ns = { { "", "(none)", "", "", "", "" } };

void uts_ns_init()
{
	// Stand-in: no UTS namespaces yet.
}
