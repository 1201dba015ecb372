// Sleeping on wheel timers on the running board, measured with the counter
// behind sched_clock. Part of the "time" selection.
#include <vorna/delay.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_clock.h>
#include <vorna/time64.h>
#include <vorna/timer.h>

namespace {

// Microseconds of the counter since start, a sched_clock reading.
u64 us_since(u64 start) { return (sched_clock() - start) / NSEC_PER_USEC; }

// Until the scheduler really sleeps, schedule() returns at once and the
// sleepers loop: the wait then ends when jiffies reach the expiry, which is
// up to one tick before the wheel would fire the wake-up timer.
void msleep_counts_ticks()
{
	KTEST_EXPECT(ktest_within_tries(3, [] {
		unsigned long j0 = jiffies;
		u64 start = sched_clock();

		msleep(30);
		u64 us = us_since(start);
		KTEST_EXPECT(jiffies - j0 >= 3);
		KTEST_EXPECT(us >= 20000);
		KTEST_EXPECT(get_current()->state == TS_RUNNING);
		if (us > 60000)
			pr_info("time: msleep(30) took %llu us\n", us);
		return us <= 60000;
	}));

	// Nothing to wait for.
	u64 start = sched_clock();
	msleep(0);
	KTEST_EXPECT(us_since(start) < 5000);
}

void schedule_timeout_runs_out()
{
	unsigned long deadline = jiffies + 4;
	unsigned long give_up = deadline + 100;
	long left = 4, worst = 0;

	// A tight loop, as msleep's: with schedule() returning at once, the time
	// left shrinks by the ticks that arrive within the calls.
	while (left && time_before(jiffies, give_up)) {
		set_current_state(TS_UNINTERRUPTIBLE);
		left = schedule_timeout(left);
		if (left < 0 || left > 4)
			worst = left;
	}
	KTEST_EXPECT(worst == 0);
	KTEST_EXPECT(left == 0);
	KTEST_EXPECT(!time_before(jiffies, deadline));
	KTEST_EXPECT(schedule_timeout_uninterruptible(0) == 0);
	KTEST_EXPECT(get_current()->state == TS_RUNNING);
}


// A window of microseconds on a high-resolution sleeper: never shorter than
// its start, and in low-resolution mode over within a few ticks.
void usleep_range_waits()
{
	KTEST_EXPECT(ktest_within_tries(3, [] {
		u64 start = sched_clock();

		usleep_range_state(5000, 6000, TS_UNINTERRUPTIBLE);
		u64 us = us_since(start);
		KTEST_EXPECT(us >= 5000);
		KTEST_EXPECT(get_current()->state == TS_RUNNING);
		if (us > 40000)
			pr_info("time: usleep_range_state(5000, 6000) took %llu us\n", us);
		return us <= 40000;
	}));
}

}

KTEST_SUITE(wheel_sleep, "time",
	{ "msleep_counts_ticks", msleep_counts_ticks },
	{ "schedule_timeout_runs_out", schedule_timeout_runs_out },
	{ "usleep_range_waits", usleep_range_waits });
