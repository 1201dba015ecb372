// Copying NTP-synchronised time into the battery-backed clock every 11 minutes,
// timed so that the write lands just before the clock's second edge.
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/rtc.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/timex.h>
#include <vorna/workqueue.h>

namespace {

constexpr s64 SYNC_PERIOD_NS = 11LL * 60 * NSEC_PER_SEC;
constexpr s64 SYNC_RETRY_NS = 2LL * NSEC_PER_SEC;
// How far from a whole second the write may land: 50 ms either way.
constexpr s32 SYNC_SLACK_NS = 50000000;

hrtimer sync_hrtimer;
work_item sync_work;
// How long before the whole second the clock must be written.
unsigned long sync_offset_nsec = NSEC_PER_SEC / 2;

hrtimer_restart sync_timer_callback(hrtimer *)
{
	queue_work_on(WORK_CPU_UNBOUND, system_unbound_wq, &sync_work);
	return HRTIMER_NORESTART;
}

void sched_sync_hw_clock(unsigned long offset_nsec, bool retry)
{
	ktime_t exp = ktime_set(ktime_get_real_seconds(), 0);

	exp += retry ? SYNC_RETRY_NS : SYNC_PERIOD_NS;
	exp -= static_cast<s64>(offset_nsec);
	hrtimer_start(&sync_hrtimer, exp, HRTIMER_MODE_ABS);
}

// The time to write: now less a second plus the write offset, taken to the
// whole second it lies next to; false when it lies too far from one.
bool rtc_tv_nsec_ok(unsigned long offset_nsec, timespec64 *to_set, const timespec64 *now)
{
	set_normalized_timespec64(to_set, now->tv_sec - 1,
				  static_cast<s64>(now->tv_nsec) + static_cast<s64>(offset_nsec));
	if (to_set->tv_nsec < SYNC_SLACK_NS) {
		to_set->tv_nsec = 0;
		return true;
	}
	if (to_set->tv_nsec > NSEC_PER_SEC - SYNC_SLACK_NS) {
		to_set->tv_sec++;
		to_set->tv_nsec = 0;
		return true;
	}
	return false;
}

// Writes the RTC "rtc0"; whether to try again soon, or -ENODEV to stop.
int sync_rtc_clock(const timespec64 *to_set, unsigned long *offset_nsec)
{
	rtc_device *rtc = rtc_class_open("rtc0");
	rtc_time tm;
	int err;

	if (!rtc)
		return -ENODEV;
	if (!rtc->ops || !rtc->ops->set_time) {
		err = -ENODEV;
	} else if (rtc->set_offset_nsec != *offset_nsec) {
		// The device wants another moment; aim for it next time.
		*offset_nsec = rtc->set_offset_nsec;
		err = -EAGAIN;
	} else {
		rtc_time64_to_tm(to_set->tv_sec, &tm);
		err = rtc_set_time(rtc, &tm);
	}
	rtc_class_close(rtc);
	return err;
}

void sync_hw_clock(work_item *)
{
	timespec64 now, to_set;
	int res;

	// Stop when unsynchronised; a queued timer means a newer run is planned.
	if (!ntp_synced() || hrtimer_is_queued(&sync_hrtimer))
		return;

	ktime_get_real_ts64(&now);
	if (!rtc_tv_nsec_ok(sync_offset_nsec, &to_set, &now)) {
		sched_sync_hw_clock(sync_offset_nsec, true);
		return;
	}
	if (persistent_clock_is_local)
		to_set.tv_sec -= static_cast<time64_t>(sys_tz.tz_minuteswest) * 60;

	res = update_persistent_clock64(to_set);
	if (res != -ENODEV) {
		sched_sync_hw_clock(sync_offset_nsec, res != 0);
		return;
	}

	res = sync_rtc_clock(&to_set, &sync_offset_nsec);
	if (res == -ENODEV)
		return;
	sched_sync_hw_clock(sync_offset_nsec, res != 0);
}

}

void ntp_notify_cmos_timer(bool offset_set)
{
	// A stepped clock makes the planned instant meaningless.
	if (offset_set)
		hrtimer_cancel(&sync_hrtimer);
	if (ntp_synced() && !hrtimer_is_queued(&sync_hrtimer))
		queue_work_on(WORK_CPU_UNBOUND, system_unbound_wq, &sync_work);
}

void ntp_init_cmos_sync()
{
	hrtimer_setup(&sync_hrtimer, sync_timer_callback, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	INIT_WORK(&sync_work, sync_hw_clock);
}
