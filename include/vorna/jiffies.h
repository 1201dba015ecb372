// The tick counter and conversions between jiffies and other units.
#pragma once

#include <vorna/time64.h>
#include <vorna/types.h>

constexpr unsigned int HZ = 100;
constexpr unsigned int USER_HZ = 100;		// clock_t ticks per second
constexpr u32 TICK_NSEC = 10000000;		// nanoseconds per jiffy

// The largest jiffies distance the millisecond and microsecond conversions give.
constexpr unsigned long JIFFIES_SATURATED = 0x3ffffffe;
// Seconds from which timespec64_to_jiffies saturates.
constexpr u64 SECONDS_CAP_FOR_JIFFIES = 10737418;

extern volatile unsigned long jiffies;
// The full tick count; jiffies is its low word. Both change only under
// jiffies_lock and inside a write section of jiffies_seq.
extern u64 jiffies_64;
struct raw_spinlock_t;
struct seqcount_t;
extern raw_spinlock_t jiffies_lock;
extern seqcount_t jiffies_seq;
// The 64-bit count, read consistently.
u64 get_jiffies_64();

// Tick comparisons that stay right across the counter's wrap, as long as the
// two values are less than half the counter's range apart.
static inline bool time_after(unsigned long a, unsigned long b) { return static_cast<long>(b - a) < 0; }
static inline bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
static inline bool time_after_eq(unsigned long a, unsigned long b) { return static_cast<long>(a - b) >= 0; }
static inline bool time_before_eq(unsigned long a, unsigned long b) { return time_after_eq(b, a); }

using clock_t = long;

// Jiffies are unsigned 32-bit values; these products wrap like them.
static inline unsigned int jiffies_to_msecs(unsigned long j)
{
	return static_cast<u32>(j) * (MSEC_PER_SEC / HZ);
}

static inline unsigned int jiffies_to_usecs(unsigned long j)
{
	return static_cast<u32>(j) * (USEC_PER_SEC / HZ);
}

static inline u64 jiffies64_to_msecs(u64 j) { return j * (MSEC_PER_SEC / HZ); }
static inline u64 jiffies64_to_nsecs(u64 j) { return j * TICK_NSEC; }

// Milliseconds to ticks, rounding up; the top-bit values give the largest offset.
static inline unsigned long __msecs_to_jiffies(unsigned int m)
{
	if (static_cast<s32>(m) < 0)
		return JIFFIES_SATURATED;
	return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

static inline unsigned long msecs_to_jiffies(unsigned int m) { return __msecs_to_jiffies(m); }

// Microseconds to ticks, rounding up; values whose tick count would pass the
// saturation value give it.
static inline unsigned long __usecs_to_jiffies(unsigned int u)
{
	if (u > static_cast<u32>(JIFFIES_SATURATED * (USEC_PER_SEC / HZ)))
		return JIFFIES_SATURATED;
	return (u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

static inline unsigned long usecs_to_jiffies(unsigned int u) { return __usecs_to_jiffies(u); }

unsigned long nsecs_to_jiffies(u64 n);
u64 nsecs_to_jiffies64(u64 n);
unsigned long timespec64_to_jiffies(const timespec64 *value);
void jiffies_to_timespec64(unsigned long jiffies, timespec64 *value);

// clock_t runs at the tick rate.
static inline clock_t jiffies_to_clock_t(unsigned long x) { return static_cast<clock_t>(x); }
static inline unsigned long clock_t_to_jiffies(unsigned long x) { return x; }
static inline u64 jiffies_64_to_clock_t(u64 x) { return x; }
u64 nsec_to_clock_t(u64 x);
