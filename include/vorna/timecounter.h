// A nanosecond clock built on a free-running hardware counter of a driver.
#pragma once

#include <vorna/types.h>

struct cyclecounter {
	u64 (*read)(const cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const cyclecounter *cc;
	u64 cycle_last;
	u64 nsec;
	u64 mask;	// the fractional bits of a shifted product
	u64 frac;	// sub-nanosecond remainder carried between reads
};

void timecounter_init(timecounter *tc, const cyclecounter *cc, u64 start_tstamp);
u64 timecounter_read(timecounter *tc);
// Time of a counter stamp near the present; stamps before cycle_last lie in the past.
u64 timecounter_cyc2time(const timecounter *tc, u64 cycle_tstamp);
