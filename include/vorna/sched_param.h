// The scheduling-parameter record of the system-call ABI.
#pragma once

#ifdef VORNA_HOSTED
// Host test builds: the C library's sched.h (which sched_task.h brings) holds
// the same record under the same name.
#include <sched.h>
#else
struct sched_param {
	int sched_priority;
};
#endif
static_assert(sizeof(sched_param) == 4);
