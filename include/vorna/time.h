#pragma once

#include <vorna/time64.h>
#include <vorna/types.h>

void time_init();

// Broken-down calendar time.
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;		// 0-11
	long tm_year;		// years since 1900
	int tm_wday;		// 0-6, Sunday 0
	int tm_yday;		// 0-365
};

// Converts seconds since the epoch, plus an offset in seconds, into calendar time.
void time64_to_tm(time64_t totalsecs, int offset, tm *result);

