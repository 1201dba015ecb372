#pragma once

#include <vorna/init.h>

extern bool env_slab_up;	// slab_is_available()
extern bool env_memblock_fail;	// boot-memory allocations fail
extern int env_taints;		// TAINT_USER taints added
extern bool env_param_lock_held;
extern int env_sets_under_lock;	// set operations that ran with the lock held

// Fresh start-up vectors, log level and boot memory.
void env_reset();
