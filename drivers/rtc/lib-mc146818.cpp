// Reading the MC146818 around its once-per-second update cycle.
#include <vorna/bcd.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/mc146818rtc.h>
#include <vorna/printk.h>
#include <vorna/rtc.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>

DEFINE_RAW_SPINLOCK(rtc_lock);

namespace {

enum class rtc_state { stable, updating, moved };

// Whether the registers read since the seconds were `seconds` can be trusted:
// not while an update cycle runs, nor once the seconds have moved on.
rtc_state rtc_settled(u8 seconds)
{
	if (CMOS_READ(RTC_REG_A) & RTC_UIP)
		return rtc_state::updating;
	if (CMOS_READ(RTC_SECONDS) != seconds)
		return rtc_state::moved;
	return rtc_state::stable;
}

}	// namespace

bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), int timeout_ms, void *param)
{
	unsigned long flags;

	for (int i = 0; i / 10 < timeout_ms; i++) {
		raw_spin_lock_irqsave(&rtc_lock, flags);

		// The registers are stable only outside the update cycle, and only if
		// no update began and ended between the first and the last read.
		u8 seconds = CMOS_READ(RTC_SECONDS);
		rtc_state state = rtc_settled(seconds);
		if (state == rtc_state::stable) {
			if (callback)
				callback(seconds, param);
			state = rtc_settled(seconds);
		}
		raw_spin_unlock_irqrestore(&rtc_lock, flags);
		if (state == rtc_state::updating)
			udelay(100);
		if (state != rtc_state::stable)
			continue;

		if (i >= 1000)
			pr_warn("Reading current time from RTC took around %li ms\n", static_cast<long>(i / 10));
		return true;
	}
	return false;
}

bool mc146818_does_rtc_work()
{
	return mc146818_avoid_UIP(nullptr, 1000, nullptr);
}

namespace {

struct get_time_ctx {
	rtc_time *time;
	u8 ctrl;
};

void mc146818_get_time_callback(unsigned char seconds, void *param)
{
	auto *p = static_cast<get_time_ctx *>(param);

	p->time->tm_sec = seconds;
	p->time->tm_min = CMOS_READ(RTC_MINUTES);
	p->time->tm_hour = CMOS_READ(RTC_HOURS);
	p->time->tm_mday = CMOS_READ(RTC_DAY_OF_MONTH);
	p->time->tm_mon = CMOS_READ(RTC_MONTH);
	p->time->tm_year = CMOS_READ(RTC_YEAR);
	p->ctrl = CMOS_READ(RTC_REG_B);
}

}

int mc146818_get_time(rtc_time *time, int timeout_ms)
{
	get_time_ctx p = {time, 0};

	if (!mc146818_avoid_UIP(mc146818_get_time_callback, timeout_ms, &p)) {
		memset(time, 0, sizeof(*time));
		return -ETIMEDOUT;
	}

	if (!(p.ctrl & RTC_DM_BINARY)) {
		time->tm_sec = bcd2bin(static_cast<u8>(time->tm_sec));
		time->tm_min = bcd2bin(static_cast<u8>(time->tm_min));
		time->tm_hour = bcd2bin(static_cast<u8>(time->tm_hour));
		time->tm_mday = bcd2bin(static_cast<u8>(time->tm_mday));
		time->tm_mon = bcd2bin(static_cast<u8>(time->tm_mon));
		time->tm_year = bcd2bin(static_cast<u8>(time->tm_year));
	}

	// Two-digit years: 70-99 are 1970-1999, 00-69 are 2000-2069.
	if (time->tm_year < 70)
		time->tm_year += 100;
	time->tm_mon--;
	return 0;
}
