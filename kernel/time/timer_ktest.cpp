// Sleeping on wheel timers on the running board, measured with the monotonic
// clock. Part of the "time" selection.
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/kernel.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>

namespace {

// Microseconds of the monotonic clock since start, the clock sleepers' timers
// run on. Not sched_clock: with two possible processors it counts jiffies, and
// a 5 ms sleep then reads as 0 or 10000 us.
u64 us_since(ktime_t start) { return static_cast<u64>(ktime_get() - start) / NSEC_PER_USEC; }

// Until the scheduler really sleeps, schedule() returns at once and the
// sleepers loop: the wait then ends when jiffies reach the expiry, which is
// up to one tick before the wheel would fire the wake-up timer.
void msleep_counts_ticks()
{
	KTEST_EXPECT(ktest_within_tries(3, [] {
		unsigned long j0 = jiffies;
		ktime_t start = ktime_get();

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
	ktime_t start = ktime_get();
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


bool usleep_once()
{
	ktime_t start = ktime_get();

	usleep_range_state(5000, 6000, TS_UNINTERRUPTIBLE);
	u64 us = us_since(start);
	KTEST_EXPECT(us >= 5000);
	KTEST_EXPECT(get_current()->state == TS_RUNNING);
	if (us > 40000)
		pr_info("time: usleep_range_state(5000, 6000) on CPU%d took %llu us\n", smp_processor_id(), us);
	return us <= 40000;
}

struct usleep_record {
	completion done;
	bool in_bounds;
	int cpu;
};

int usleep_on_cpu(void *arg)
{
	usleep_record *r = static_cast<usleep_record *>(arg);

	r->in_bounds = ktest_within_tries(3, usleep_once);
	r->cpu = smp_processor_id();
	complete(&r->done);
	return ktest_sleep_until_stopped();
}

// A window of microseconds on a high-resolution sleeper: never shorter than
// its start, and in low-resolution mode over within a few ticks. On every
// processor, each with its own clock event device, Count and switch to high
// resolution.
void usleep_range_waits()
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		usleep_record r = {};
		init_completion(&r.done);
		task_struct *t = kthread_create_on_cpu(usleep_on_cpu, &r, cpu, "ktest-usleep/%u");
		KTEST_ASSERT(!IS_ERR(t));
		wake_up_process(t);
		bool done = wait_for_completion_timeout(&r.done, 5 * HZ);
		KTEST_EXPECT(done);
		// Stopping waits for the sleeper to end in any case.
		kthread_stop(t);
		KTEST_EXPECT(r.in_bounds);
		KTEST_EXPECT_EQ(r.cpu, static_cast<int>(cpu));
	}
}
}

KTEST_SUITE(wheel_sleep, "time",
	{ "msleep_counts_ticks", msleep_counts_ticks },
	{ "schedule_timeout_runs_out", schedule_timeout_runs_out },
	{ "usleep_range_waits", usleep_range_waits });
