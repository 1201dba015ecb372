// The out-of-memory killer.
#include <vorna/mm.h>
#include <vorna/oom.h>

bool out_of_memory(oom_control *oc)
{
	// Stand-in: no user tasks to kill yet; no progress.
	return false;
}

void pagefault_out_of_memory()
{
	// Stand-in: no out-of-memory handling yet; the access is simply retried.
}
