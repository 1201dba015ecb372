// Time units: nanoseconds (ktime), seconds-and-nanoseconds pairs and the
// conversions between them. Kept apart from the calendar of time.h, whose tm
// would collide with a host C library's in unit tests.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

using time64_t = s64;	// seconds since 1970-01-01 00:00:00 UTC
using ktime_t = s64;	// nanoseconds

constexpr long MSEC_PER_SEC = 1000;
constexpr long USEC_PER_MSEC = 1000;
constexpr long NSEC_PER_USEC = 1000;
constexpr long NSEC_PER_MSEC = 1000000;
constexpr long USEC_PER_SEC = 1000000;
constexpr long NSEC_PER_SEC = 1000000000;

constexpr time64_t TIME64_MAX = INT64_MAX;
constexpr ktime_t KTIME_MAX = INT64_MAX;
constexpr s64 KTIME_SEC_MAX = KTIME_MAX / NSEC_PER_SEC;

// Seconds and nanoseconds; normalised, tv_nsec lies in 0..999,999,999.
struct timespec64 {
	time64_t tv_sec;
	s32 tv_nsec;
};

struct itimerspec64 {
	timespec64 it_interval;
	timespec64 it_value;
};

struct kernel_old_timeval {
	s32 tv_sec;
	s32 tv_usec;
};

// Seconds since the epoch of a Gregorian date; month 1-12. Hour 24 and second 60
// carry into the next day or minute.
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec);

void set_normalized_timespec64(timespec64 *ts, time64_t sec, s64 nsec);
// Sum of two non-negative times, saturating at TIME64_MAX seconds.
timespec64 timespec64_add_safe(timespec64 lhs, timespec64 rhs);
// Floor division: a negative time has a non-negative tv_nsec and the earlier second.
timespec64 ns_to_timespec64(s64 nsec);
kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);

static inline bool timespec64_equal(const timespec64 *a, const timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// Negative, zero or positive as lhs is before, equal to or after rhs.
static inline int timespec64_compare(const timespec64 *lhs, const timespec64 *rhs)
{
	if (lhs->tv_sec != rhs->tv_sec)
		return lhs->tv_sec < rhs->tv_sec ? -1 : 1;
	return lhs->tv_nsec - rhs->tv_nsec;
}

static inline bool timespec64_valid(const timespec64 *ts)
{
	return ts->tv_sec >= 0 && ts->tv_nsec >= 0 && ts->tv_nsec < NSEC_PER_SEC;
}

static inline timespec64 timespec64_add(timespec64 lhs, timespec64 rhs)
{
	timespec64 ts;

	set_normalized_timespec64(&ts, lhs.tv_sec + rhs.tv_sec,
				  static_cast<s64>(lhs.tv_nsec) + rhs.tv_nsec);
	return ts;
}

static inline timespec64 timespec64_sub(timespec64 lhs, timespec64 rhs)
{
	timespec64 ts;

	set_normalized_timespec64(&ts, lhs.tv_sec - rhs.tv_sec,
				  static_cast<s64>(lhs.tv_nsec) - rhs.tv_nsec);
	return ts;
}

// Saturates at KTIME_MAX for times beyond its range.
static inline ktime_t ktime_set(s64 secs, u64 nsecs)
{
	if (secs >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + static_cast<s64>(nsecs);
}

static inline ktime_t timespec64_to_ktime(timespec64 ts)
{
	return ktime_set(ts.tv_sec, static_cast<u64>(ts.tv_nsec));
}

static inline s64 timespec64_to_ns(const timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

static inline timespec64 ktime_to_timespec64(ktime_t kt) { return ns_to_timespec64(kt); }
static inline s64 ktime_to_ns(ktime_t kt) { return kt; }
static inline ktime_t ns_to_ktime(u64 ns) { return static_cast<ktime_t>(ns); }
static inline ktime_t ktime_add_ns(ktime_t kt, u64 nsec) { return kt + static_cast<s64>(nsec); }
static inline ktime_t ktime_sub_ns(ktime_t kt, u64 nsec) { return kt - static_cast<s64>(nsec); }
static inline bool ktime_after(ktime_t a, ktime_t b) { return a > b; }
static inline bool ktime_before(ktime_t a, ktime_t b) { return a < b; }

// User layouts of time values: the 64-bit one of the newer system calls and
// the old 32-bit one. Only the low 32 bits of user_timespec64's tv_nsec count
// on reading; it is written sign-extended.
struct user_timespec64 {
	s64 tv_sec;
	s64 tv_nsec;
};

struct user_itimerspec64 {
	user_timespec64 it_interval;
	user_timespec64 it_value;
};

struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};

// The 64-bit time value of the system-call ABI.
struct __kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};

struct old_itimerspec32 {
	old_timespec32 it_interval;
	old_timespec32 it_value;
};

static_assert(sizeof(user_timespec64) == 16 && __builtin_offsetof(user_timespec64, tv_nsec) == 8);
static_assert(sizeof(user_itimerspec64) == 32 && __builtin_offsetof(user_itimerspec64, it_value) == 16);
static_assert(sizeof(old_timespec32) == 8 && __builtin_offsetof(old_timespec32, tv_nsec) == 4);
static_assert(sizeof(old_itimerspec32) == 16 && __builtin_offsetof(old_itimerspec32, it_value) == 8);

// Copies between kernel time values and their user layouts: 0, or -EFAULT when
// the user memory cannot be reached. Values are not checked here; callers
// decide what is valid for them.
int get_timespec64(timespec64 *ts, const user_timespec64 __user *uts);
int put_timespec64(const timespec64 *ts, user_timespec64 __user *uts);
int get_old_timespec32(timespec64 *ts, const old_timespec32 __user *uts);
int put_old_timespec32(const timespec64 *ts, old_timespec32 __user *uts);
// The interval is stored before the value is read, and written before it.
int get_itimerspec64(itimerspec64 *it, const user_itimerspec64 __user *uit);
int put_itimerspec64(const itimerspec64 *it, user_itimerspec64 __user *uit);
int get_old_itimerspec32(itimerspec64 *it, const old_itimerspec32 __user *uit);
int put_old_itimerspec32(const itimerspec64 *it, old_itimerspec32 __user *uit);
