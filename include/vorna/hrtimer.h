#pragma once

#include <vorna/time64.h>
#include <vorna/types.h>

// POSIX clock ids of the timer clocks (host tests may have them from the C library).
#ifndef CLOCK_REALTIME
constexpr int CLOCK_REALTIME = 0;
constexpr int CLOCK_MONOTONIC = 1;
constexpr int CLOCK_BOOTTIME = 7;
constexpr int CLOCK_TAI = 11;
#endif

enum hrtimer_restart { HRTIMER_NORESTART = 0, HRTIMER_RESTART = 1 };

// Mode bits.
constexpr unsigned int HRTIMER_MODE_ABS = 0x0;
constexpr unsigned int HRTIMER_MODE_REL = 0x1;
constexpr unsigned int HRTIMER_MODE_PINNED = 0x2;
constexpr unsigned int HRTIMER_MODE_SOFT = 0x4;
constexpr unsigned int HRTIMER_MODE_HARD = 0x8;

// A timer that expires at a nanosecond time of one clock.
struct hrtimer {
	ktime_t expires;	// hard expiry
	ktime_t soft_expires;	// earliest time the callback may run
	hrtimer_restart (*callback)(hrtimer *timer);
	u8 state;		// bit 0: enqueued
	u8 is_relative;
	u8 is_soft;
	u8 is_hard;
};

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode);
// (Re)arms the timer for the window [time, time + slack].
void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack, unsigned int mode);

void hrtimers_init();
// Re-programs this processor's next expiry after its tick resumed.
void hrtimers_resume_local();

// The real-time clock was stepped: refresh the timer bases soon, from a context
// that may sleep.
void clock_was_set_delayed();
