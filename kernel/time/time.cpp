// Conversions between jiffies, clock ticks, nanoseconds, seconds-and-nanoseconds
// pairs and calendar dates.
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/math64.h>
#include <vorna/panic.h>
#include <vorna/time.h>
#include <vorna/uaccess.h>

unsigned long nsecs_to_jiffies(u64 n)
{
	return static_cast<u32>(nsecs_to_jiffies64(n));
}

u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, TICK_NSEC);
}

u64 nsec_to_clock_t(u64 x)
{
	return div_u64(x, NSEC_PER_SEC / USER_HZ);
}

// Fixed-point form of seconds * HZ + ceil(nsec / TICK_NSEC): seconds scaled by
// HZ << 25, nanoseconds by 2^54 / TICK_NSEC and brought to the same scale.
unsigned long timespec64_to_jiffies(const timespec64 *value)
{
	constexpr int SEC_JIFFIE_SC = 25;
	constexpr int NSEC_JIFFIE_SC = SEC_JIFFIE_SC + 29;
	constexpr u64 SEC_CONVERSION = static_cast<u64>(HZ) << SEC_JIFFIE_SC;	// 0xc8000000
	constexpr s64 NSEC_CONVERSION = 0x6b5fca6b;	// 2^54 / TICK_NSEC, rounded

	u64 sec = static_cast<u64>(value->tv_sec);
	if (sec >= SECONDS_CAP_FOR_JIFFIES)
		return static_cast<unsigned long>(SECONDS_CAP_FOR_JIFFIES * HZ);

	s64 nsec = (static_cast<s64>(value->tv_nsec) + TICK_NSEC - 1) * NSEC_CONVERSION;
	u64 sum = sec * SEC_CONVERSION +
		  static_cast<u64>(nsec >> (NSEC_JIFFIE_SC - SEC_JIFFIE_SC));
	return static_cast<unsigned long>(sum >> SEC_JIFFIE_SC);
}

void jiffies_to_timespec64(unsigned long jiffies, timespec64 *value)
{
	u32 rem;

	u64 total = static_cast<u64>(static_cast<u32>(jiffies)) * TICK_NSEC;
	value->tv_sec = static_cast<time64_t>(div_u64_rem(total, NSEC_PER_SEC, &rem));
	value->tv_nsec = static_cast<s32>(rem);
}

timespec64 ns_to_timespec64(s64 nsec)
{
	timespec64 ts = {0, 0};
	u32 rem;

	if (nsec > 0) {
		ts.tv_sec = static_cast<time64_t>(div_u64_rem(static_cast<u64>(nsec), NSEC_PER_SEC, &rem));
		ts.tv_nsec = static_cast<s32>(rem);
	} else if (nsec < 0) {
		// -(nsec + 1) cannot overflow, even for the smallest value.
		u64 q = div_u64_rem(static_cast<u64>(-(nsec + 1)), NSEC_PER_SEC, &rem);
		ts.tv_sec = -static_cast<time64_t>(q) - 1;
		ts.tv_nsec = static_cast<s32>(NSEC_PER_SEC - 1 - rem);
	}
	return ts;
}

kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	timespec64 ts = ns_to_timespec64(nsec);
	kernel_old_timeval tv;

	tv.tv_sec = static_cast<s32>(ts.tv_sec);
	tv.tv_usec = ts.tv_nsec / NSEC_PER_USEC;
	return tv;
}

// March becomes month 1 and February month 12, so that the leap day comes last
// and the days before a month follow one formula.
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec)
{
	mon -= 2;
	if (static_cast<int>(mon) <= 0) {
		mon += 12;
		year -= 1;
	}

	unsigned int days = year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day;
	time64_t total = static_cast<time64_t>(days) + static_cast<time64_t>(year) * 365 - 719499;
	return ((total * 24 + hour) * 60 + min) * 60 + sec;
}

// Repeated subtraction: callers pass nanoseconds at most a few seconds off.
void set_normalized_timespec64(timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = static_cast<s32>(nsec);
}

// Saturation is only meaningful for non-negative times: a negative operand is the
// caller's mistake, reported, and gets the exact sum rather than a saturated one.
timespec64 timespec64_add_safe(timespec64 lhs, timespec64 rhs)
{
	WARN_ON_ONCE(lhs.tv_sec < 0 || lhs.tv_nsec < 0 || rhs.tv_sec < 0 || rhs.tv_nsec < 0);

	s64 nsec = static_cast<s32>(static_cast<u32>(lhs.tv_nsec) + static_cast<u32>(rhs.tv_nsec));
	s64 sec;
	bool overflow = __builtin_add_overflow(lhs.tv_sec, rhs.tv_sec, &sec);

	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		overflow |= __builtin_add_overflow(sec, 1, &sec);
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		overflow |= __builtin_sub_overflow(sec, 1, &sec);
	}
	if (overflow) {
		if (lhs.tv_sec < 0 && rhs.tv_sec < 0)
			return {INT64_MIN, 0};
		return {TIME64_MAX, 0};
	}
	return {sec, static_cast<s32>(nsec)};
}

int get_timespec64(timespec64 *ts, const user_timespec64 __user *uts)
{
	user_timespec64 kts;

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	// The upper half of the user's nanoseconds word is padding for 32-bit callers.
	ts->tv_nsec = static_cast<s32>(kts.tv_nsec);
	return 0;
}

int put_timespec64(const timespec64 *ts, user_timespec64 __user *uts)
{
	user_timespec64 kts = {ts->tv_sec, ts->tv_nsec};

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_old_timespec32(timespec64 *ts, const old_timespec32 __user *uts)
{
	old_timespec32 kts;

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;	// sign-extended
	ts->tv_nsec = kts.tv_nsec;
	return 0;
}

int put_old_timespec32(const timespec64 *ts, old_timespec32 __user *uts)
{
	old_timespec32 kts = {static_cast<s32>(ts->tv_sec), ts->tv_nsec};

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_itimerspec64(itimerspec64 *it, const user_itimerspec64 __user *uit)
{
	int ret = get_timespec64(&it->it_interval, &uit->it_interval);

	if (ret)
		return ret;
	return get_timespec64(&it->it_value, &uit->it_value);
}

int put_itimerspec64(const itimerspec64 *it, user_itimerspec64 __user *uit)
{
	int ret = put_timespec64(&it->it_interval, &uit->it_interval);

	if (ret)
		return ret;
	return put_timespec64(&it->it_value, &uit->it_value);
}

int get_old_itimerspec32(itimerspec64 *it, const old_itimerspec32 __user *uit)
{
	int ret = get_old_timespec32(&it->it_interval, &uit->it_interval);

	if (ret)
		return ret;
	return get_old_timespec32(&it->it_value, &uit->it_value);
}

int put_old_itimerspec32(const itimerspec64 *it, old_itimerspec32 __user *uit)
{
	int ret = put_old_timespec32(&it->it_interval, &uit->it_interval);

	if (ret)
		return ret;
	return put_old_timespec32(&it->it_value, &uit->it_value);
}
