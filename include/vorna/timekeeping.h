#pragma once

#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/time64.h>
#include <vorna/types.h>

struct clocksource;
struct notifier_entry;
struct kernel_timex;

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
	seqcount_t seq;
	::timekeeper timekeeper;
	::timekeeper shadow_timekeeper;
	raw_spinlock_t lock;
};

extern timekeeper_data tk_core;

// The system's time zone, as user space sets it; zero at boot.
struct kernel_timezone {
	s32 tz_minuteswest;	// minutes west of Greenwich
	s32 tz_dsttime;		// type of daylight-saving correction
};
static_assert(sizeof(kernel_timezone) == 8);

extern kernel_timezone sys_tz;

// Readers that may interrupt the timekeeper's writer read one of two copies
// of a readout; the latch count says which copy is stable.
struct fast_timekeeper {
	seqcount_t seq;
	clock_readout base[2];
};

// Set while the system is suspended: time does not advance.
extern int timekeeping_suspended;

// The monotonic offsets of the other clocks, for the offset selectors.
enum tk_offsets { TK_OFFS_REAL = 0, TK_OFFS_BOOT = 1, TK_OFFS_TAI = 2 };

// The clocks and the counter value at one instant.
struct time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t boot;
	ktime_t raw;
	int cs_id;
	u32 clock_set_seq;
	u8 cs_change_seq;
};

// A device's sample of a system counter, taken with its own clock.
struct counter_sample {
	u64 cycles;
	int cs_id;
	bool use_nsecs;	// cycles counts nanoseconds of the base clock
};

struct device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};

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
ktime_t ktime_get_with_offset(tk_offsets offs);
ktime_t ktime_get_coarse_with_offset(tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, tk_offsets offs);
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
time64_t ktime_get_seconds();
time64_t ktime_get_real_seconds();
// Real seconds of the timekeeper id; the caller holds the timekeeper lock.
time64_t ktime_get_ntp_seconds(unsigned int id);
void ktime_get_ts64(timespec64 *ts);
void ktime_get_real_ts64(timespec64 *ts);
void ktime_get_raw_ts64(timespec64 *ts);
void ktime_get_coarse_ts64(timespec64 *ts);
void ktime_get_coarse_real_ts64(timespec64 *ts);
// The time of a POSIX clock id, or (-1, 0) for a clock that is not kept here.
void ktime_get_clock_ts64(int id, timespec64 *ts);
u32 ktime_get_resolution_ns();
// Real time of the boot moment.
void getboottime64(timespec64 *ts);

static inline ktime_t ktime_get_real() { return ktime_get_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_boottime() { return ktime_get_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_clocktai() { return ktime_get_with_offset(TK_OFFS_TAI); }
static inline ktime_t ktime_get_coarse_real() { return ktime_get_coarse_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_mono_to_real(ktime_t mono) { return ktime_mono_to_any(mono, TK_OFFS_REAL); }

// Lock-free readers, safe from any context, even one that interrupted the writer.
u64 ktime_get_mono_fast_ns();
u64 ktime_get_raw_fast_ns();
u64 ktime_get_boot_fast_ns();
u64 ktime_get_tai_fast_ns();
u64 ktime_get_real_fast_ns();

unsigned long random_get_entropy_fallback();
u64 timekeeping_max_deferment();
bool timekeeping_valid_for_hres();
bool timekeeping_clocksource_has_base(int id);

void ktime_get_snapshot(time_snapshot *systime_snapshot);
// Pairs a device time with system time through a counter the device samples;
// history lets a sample from before the current interval be interpolated.
int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time, counter_sample *sys_counterval,
						     void *ctx),
				  void *ctx, time_snapshot *history_begin, device_crosststamp *xtstamp);
// The base clock's counter value at real time treal.
bool ktime_real_to_base_clock(ktime_t treal, int base_id, u64 *cycles);

// Called at every publication with 1 when the clock was set, else 0, and the timekeeper.
[[nodiscard]] int pvclock_gtod_register_notifier(notifier_entry *nb);
int pvclock_gtod_unregister_notifier(notifier_entry *nb);

int do_settimeofday64(const timespec64 *ts);
// Adds ts to real time (not to monotonic time).
int timekeeping_inject_offset(const timespec64 *ts);
// Shifts a clock that was read in local time by the time zone's offset.
void timekeeping_warp_clock();
// Set when the persistent clock keeps local time.
extern int persistent_clock_is_local;
void tk_xtime_add(timekeeper *tk, const timespec64 *ts);

// File stamps that never go backwards relative to one another.
void ktime_get_coarse_real_ts64_mg(timespec64 *ts);
void ktime_get_real_ts64_mg(timespec64 *ts);
unsigned long timekeeping_get_mg_floor_swaps();

// The clock discipline request; the leap state, 5 (error) or a negative error.
int do_adjtimex(kernel_timex *txc);

// The user-visible time data, refreshed at every publication.
void update_vsyscall(timekeeper *tk);
void update_vsyscall_tz();
