// Clock discipline: the adjtimex request and the NTP state the tick steers by.
#pragma once

#include <vorna/time64.h>
#include <vorna/types.h>

// adjtimex modes.
constexpr unsigned int ADJ_OFFSET = 0x0001;
constexpr unsigned int ADJ_FREQUENCY = 0x0002;
constexpr unsigned int ADJ_MAXERROR = 0x0004;
constexpr unsigned int ADJ_ESTERROR = 0x0008;
constexpr unsigned int ADJ_STATUS = 0x0010;
constexpr unsigned int ADJ_TIMECONST = 0x0020;
constexpr unsigned int ADJ_TAI = 0x0080;
constexpr unsigned int ADJ_SETOFFSET = 0x0100;
constexpr unsigned int ADJ_MICRO = 0x1000;
constexpr unsigned int ADJ_NANO = 0x2000;
constexpr unsigned int ADJ_TICK = 0x4000;
constexpr unsigned int ADJ_ADJTIME = 0x8000;	// single-shot slew
constexpr unsigned int ADJ_OFFSET_READONLY = ADJ_NANO;	// with ADJ_ADJTIME: query only

// Status bits.
constexpr int STA_PLL = 0x0001;
constexpr int STA_PPSFREQ = 0x0002;
constexpr int STA_PPSTIME = 0x0004;
constexpr int STA_FLL = 0x0008;
constexpr int STA_INS = 0x0010;
constexpr int STA_DEL = 0x0020;
constexpr int STA_UNSYNC = 0x0040;
constexpr int STA_FREQHOLD = 0x0080;
constexpr int STA_PPSSIGNAL = 0x0100;
constexpr int STA_PPSJITTER = 0x0200;
constexpr int STA_PPSWANDER = 0x0400;
constexpr int STA_PPSERROR = 0x0800;
constexpr int STA_CLOCKERR = 0x1000;
constexpr int STA_NANO = 0x2000;
constexpr int STA_MODE = 0x4000;	// FLL in use
constexpr int STA_CLK = 0x8000;
constexpr int STA_RONLY = 0xff00;	// kept when the status is written

// Leap-second states, also adjtimex's result.
constexpr int TIME_OK = 0;
constexpr int TIME_INS = 1;
constexpr int TIME_DEL = 2;
constexpr int TIME_OOP = 3;
constexpr int TIME_WAIT = 4;
constexpr int TIME_ERROR = 5;

struct kernel_timex_timeval {
	s64 tv_sec;
	s64 tv_usec;	// nanoseconds with STA_NANO
};

struct kernel_timex {
	u32 modes;
	s32 : 32;
	s64 offset;
	s64 freq;	// 2^-16 ppm
	s64 maxerror;
	s64 esterror;
	s32 status;
	s32 : 32;
	s64 constant;
	s64 precision;
	s64 tolerance;
	kernel_timex_timeval time;
	s64 tick;
	s64 ppsfreq;
	s64 jitter;
	s32 shift;
	s32 : 32;
	s64 stabil;
	s64 jitcnt;
	s64 calcnt;
	s64 errcnt;
	s64 stbcnt;
	s32 tai;
	s32 reserved[11];
};

static_assert(sizeof(kernel_timex) == 208);
static_assert(__builtin_offsetof(kernel_timex, offset) == 8);
static_assert(__builtin_offsetof(kernel_timex, status) == 40);
static_assert(__builtin_offsetof(kernel_timex, constant) == 48);
static_assert(__builtin_offsetof(kernel_timex, time) == 72);
static_assert(__builtin_offsetof(kernel_timex, shift) == 112);
static_assert(__builtin_offsetof(kernel_timex, stabil) == 120);
static_assert(__builtin_offsetof(kernel_timex, tai) == 160);

// The NTP core, called with the timekeeper lock held; id names the timekeeper.
void ntp_init();
void ntp_clear(unsigned int id);
u64 ntp_tick_length(unsigned int id);
ktime_t ntp_get_next_leap(unsigned int id);
// Per completed second: the leap to apply to the clock (-1, 0 or +1 second).
int second_overflow(unsigned int id, time64_t secs);
int ntp_adjtimex(unsigned int id, kernel_timex *txc, const timespec64 *ts, s32 *time_tai);
int update_persistent_clock64(timespec64 now);
// After adjtimex: schedules the copy of synchronised time into the RTC;
// offset_set cancels a pending one first.
void ntp_notify_cmos_timer(bool offset_set);
// Whether NTP has the clock synchronised.
bool ntp_synced();
// Prepares the RTC synchronisation; called by ntp_init.
void ntp_init_cmos_sync();
