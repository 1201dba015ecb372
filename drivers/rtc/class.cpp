// The RTC class: clock chips as uniform devices.
#include <vorna/errno.h>
#include <vorna/rtc.h>
#include <vorna/string.h>

rtc_device *rtc_class_open(const char *name)
{
	// Stand-in: no RTC class devices are registered yet, so none has the name.
	(void)name;
	return nullptr;
}

void rtc_class_close(rtc_device *rtc)
{
	// Stand-in: rtc_class_open hands out no device, so there is no reference to drop.
	(void)rtc;
}

int rtc_set_time(rtc_device *rtc, rtc_time *tm)
{
	// Stand-in: no RTC class devices exist, so none can be written.
	(void)rtc;
	(void)tm;
	return -ENODEV;
}

void rtc_time64_to_tm(s64 time, rtc_time *tm)
{
	// Stand-in: the calendar conversion comes with the RTC class; no device
	// exists to be given a date, so the time is left zeroed.
	(void)time;
	memset(tm, 0, sizeof(*tm));
}
