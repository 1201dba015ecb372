#pragma once

#include <vorna/types.h>

void sched_clock_init();

// Nanoseconds since boot from this processor's clock.
u64 local_clock();
