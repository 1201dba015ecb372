// Dirty-page limits and writeback of dirty pages.
#pragma once

// The background and the hard dirty thresholds, in pages.
void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty);
