// Dirty-page limits and writeback.
#include <vorna/writeback.h>

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	// Stand-in: no page cache or writeback yet, so no dirty limits are kept;
	// both thresholds read 0.
	*pbackground = 0;
	*pdirty = 0;
}
