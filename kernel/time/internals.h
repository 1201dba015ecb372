// The time folder's internals shared by its files: the oneshot tick's
// per-processor state and steps.
#pragma once

#include <vorna/hrtimer.h>
#include <vorna/seqlock.h>
#include <vorna/tick.h>
#include <vorna/types.h>

// Switches this processor's tick device to oneshot mode with handler; 0, or
// -EINVAL when it has none or it cannot do oneshot.
int tick_switch_to_oneshot(void (*handler)(clockevent_device *));

// tick_state::flags
constexpr u32 TS_FLAG_INIDLE = 0x01;		// between idle enter and exit
constexpr u32 TS_FLAG_STOPPED = 0x02;		// the tick is stopped
constexpr u32 TS_FLAG_IDLE_ACTIVE = 0x04;	// a sleep-time interval is measured
constexpr u32 TS_FLAG_DO_TIMER_LAST = 0x08;	// held the jiffies duty when it stopped
constexpr u32 TS_FLAG_NOHZ = 0x10;		// tickless mode active
constexpr u32 TS_FLAG_HIGHRES = 0x20;		// high-resolution mode

// Each processor's oneshot tick: the timer that emulates it, the stopped-tick
// state of tickless idle and the idle sleep-time measurement.
struct tick_state {
	u32 flags;
	u32 stall_ticks;		// consecutive ticks that saw jiffies unchanged
	u32 tick_jiffies;		// jiffies at the last tick
	hrtimer sched_timer;
	ktime_t last_tick;		// timer expiry when the tick stopped
	ktime_t stopped_expiry;		// programmed while stopped; 0 for none
	u32 idle_jiffies;
	ktime_t idle_waketime;
	u32 got_idle_tick;
	seqcount_t idle_sleeptime_seq;	// guards the four sleep-time fields
	ktime_t idle_entrytime;
	u32 last_jiffies;
	u64 computed_base;		// non-zero: a computed next event waits
	u64 computed_expiry;		// 0: keep ticking
	u64 next_timer;
	ktime_t idle_expires;
	u32 idle_calls;
	u32 idle_sleeps;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	u32 unused;
	u32 recheck_mode;		// bit 0: reconsider oneshot mode at the next tick
};

tick_state *tick_get_tick_sched(int cpu);
// Catches jiffies up to now (tick stopped in idle, stalled duty).
void tick_do_update_jiffies64(ktime_t now);
// The next event for a stopped tick, or 0 to keep ticking; stores it in the state.
ktime_t tick_nohz_next_event(tick_state *ts, int cpu);
hrtimer_restart tick_nohz_handler(hrtimer *timer);
void tick_nohz_lowres_handler(clockevent_device *dev);
// Set by "nohz=": whether idle processors may stop their tick.
extern bool nohz_enabled;
// Set by "skew_tick": spread the processors' ticks over half a period.
extern int tick_skew;
// The time of the last jiffies advance by the tickless code; 0 until the first
// scheduler timer is set up. Written under jiffies_lock in jiffies_seq.
extern ktime_t jiffies_advanced_at;
