// The out-of-memory killer.
#pragma once

#include <vorna/gfp.h>

struct zonelist;

struct oom_control {
	zonelist *zonelist_;
	const void *nodemask;
	void *memcg;
	gfp_t gfp_mask;
	int order;
};

// Picks and kills a task to free memory; true when that made progress.
bool out_of_memory(oom_control *oc);
