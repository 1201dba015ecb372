// The scheduling-parameter record of the system-call ABI. Apart from the
// scheduler's header: host test programs see the host's record of this name.
#pragma once

struct sched_param {
	int sched_priority;
};
static_assert(sizeof(sched_param) == 4);
