// The surroundings of task creation and release in its tests (fork_env.cpp).
#pragma once

#include <vorna/types.h>

namespace env {

constexpr unsigned int POOL_PAGES = 256;	// page frames for kernel stacks

extern long stack_kb;		// the kernel-stack statistic
extern long pages_used;		// frames of the pool in use
extern bool pages_fail;		// page allocations fail
extern int sched_fork_result;	// what the scheduler's fork step answers
extern int cancelled_forks;	// the scheduler's fork state undone
extern int threads_copied;	// architecture state prepared

void reset();
// Whether the frame holding addr is allocated.
bool page_in_use(const void *addr);

}
