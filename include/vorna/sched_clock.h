#pragma once

#include <vorna/types.h>

void sched_clock_init();
// The scheduler's time on cpu (the same clock on both processors): 0 until
// sched_clock_init has run.
u64 sched_clock_cpu(int cpu);

// Nanoseconds since boot from this processor's clock.
u64 local_clock();

// Nanoseconds since boot from the fastest registered counter; jiffies until
// a counter registers.
u64 sched_clock();
// Installs a counter of bits width at rate Hz; slower counters are ignored.
void sched_clock_register(u64 (*read)(), int bits, unsigned long rate);
// Boot: the jiffies counter unless one registered, and the epoch refresh.
void generic_sched_clock_init();
