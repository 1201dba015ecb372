// Real-time clocks.
#pragma once

#include <vorna/types.h>

// Broken-down time as RTC devices and user space exchange it.
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;	// 0-11
	int tm_year;	// years since 1900
	int tm_wday;	// 0-6, Sunday 0
	int tm_yday;
	int tm_isdst;
};
static_assert(sizeof(rtc_time) == 36);
