// The out-of-memory killer.
#include <vorna/oom.h>

bool out_of_memory(oom_control *oc)
{
	// Stand-in: no user tasks to kill yet; no progress.
	return false;
}
