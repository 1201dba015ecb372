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

struct rtc_device;

// The operations a clock chip's driver provides.
struct rtc_operations {
	int (*set_time)(rtc_device *dev, rtc_time *tm);
};

// An RTC class device, as far as the system clock's writer reads it.
struct rtc_device {
	const rtc_operations *ops;
	unsigned long set_offset_nsec;	// write this long before the whole second
};

// Finds the RTC class device of the name and takes a reference; null when none.
rtc_device *rtc_class_open(const char *name);
void rtc_class_close(rtc_device *rtc);
// Writes the time; 0 or a negative error (-ENODEV when it cannot be written).
int rtc_set_time(rtc_device *rtc, rtc_time *tm);
// Seconds since 1970 as broken-down time.
void rtc_time64_to_tm(s64 time, rtc_time *tm);
