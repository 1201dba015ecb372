#pragma once

#include <vorna/spinlock.h>
#include <vorna/time64.h>
#include <vorna/types.h>

struct clocksource;

// What a reader needs to turn a counter value into nanoseconds of one clock.
struct clock_readout {
	clocksource *clock;
	u64 mask;
	u64 cycle_last;
	u32 mult;
	u32 shift;
	u64 shifted_nsec;	// past the current whole second, << shift
	ktime_t base;		// the clock at the start of the current second
	ktime_t base_real;
};

struct timekeeper {
	clock_readout mono;
	u64 wall_sec;
	unsigned long mono_sec;
	timespec64 wall_to_mono;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	u32 coarse_nsec;
	unsigned int id;
	clock_readout raw;
	u64 raw_sec;
	u32 clock_set_seq;
	u8 cs_change_seq;
	u8 clock_valid;
	timespec64 mono_to_boot;
	u64 cycle_interval;
	u64 shifted_interval;
	s64 interval_remainder;
	u64 raw_interval;
	ktime_t next_leap;
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
	u32 skip_second_overflow;
	s32 tai_offset;
};

// The core timekeeper: readers follow seq (odd while a writer publishes) and
// read the live copy; writers change the shadow under lock.
struct timekeeper_data {
	u32 seq;
	::timekeeper timekeeper;
	::timekeeper shadow_timekeeper;
	raw_spinlock_t lock;
};

extern timekeeper_data tk_core;

// Publication flags.
constexpr unsigned int TK_CLEAR_NTP = 1;
constexpr unsigned int TK_CLOCK_WAS_SET = 2;
constexpr unsigned int TK_UPDATE_ALL = TK_CLEAR_NTP | TK_CLOCK_WAS_SET;

void timekeeping_init();

// The board's battery-backed clock as real time; (0, 0) when there is none.
void read_persistent_clock64(timespec64 *ts);
void read_persistent_wall_and_boot_offset(timespec64 *wall_time, timespec64 *boot_offset);

// Adds ticks to the 64-bit jiffies count; jiffies_lock held, inside a write
// section of jiffies_seq.
void do_timer(unsigned long ticks);

// Installs cs as the timekeeper's clock; 0 once it is installed, -1 if not.
int timekeeping_notify(clocksource *cs);

// Inner steps, under the timekeeper lock.
void tk_setup_internals(timekeeper *tk, clocksource *clock);
void timekeeping_forward_now(timekeeper *tk);
void timekeeping_update_from_shadow(timekeeper_data *tkd, unsigned int action);
void tk_set_wall_to_mono(timekeeper *tk, timespec64 wtm);

// Per tick, on the processor that keeps time.
void update_wall_time();

ktime_t ktime_get();
ktime_t ktime_get_raw();
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
s64 ktime_get_real_seconds();
void ktime_get_ts64(timespec64 *ts);
void ktime_get_real_ts64(timespec64 *ts);
int do_settimeofday64(const timespec64 *ts);
