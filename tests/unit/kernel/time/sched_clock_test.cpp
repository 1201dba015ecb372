// The scheduler clock: the jiffies reader until a counter registers, faster
// counters taking over without a jump, and the refresh period, against a
// recording high-resolution timer.
#include <gtest/gtest.h>
#include <string.h>
#include <test_support.h>
#include <vorna/clocksource.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/sched_clock.h>
#include <vorna/syscore_ops.h>
#include <vorna/timekeeping.h>

// What the clock needs around it, recorded.
ktime_t refresh_period;
int refresh_starts;
void hrtimer_setup(hrtimer *, hrtimer_restart (*)(hrtimer *), int, unsigned int) {}
void hrtimer_start_range_ns(hrtimer *, ktime_t time, u64, unsigned int mode)
{
	EXPECT_EQ(mode, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
	refresh_period = time;
	refresh_starts++;
}
int hrtimer_cancel(hrtimer *) { return 0; }
u64 hrtimer_forward(hrtimer *, ktime_t, ktime_t) { return 1; }
ktime_t hrtimer_cb_get_time(const hrtimer *) { return 0; }
void register_syscore(syscore *) {}
// Clock-source registration is not used here.
int timekeeping_notify(clocksource *) { return 0; }
bool tick_oneshot_mode_active() { return false; }

namespace {

u64 fast_count, slow_count;
u64 read_fast() { return fast_count; }
u64 read_slow() { return slow_count; }

}

// One walk through boot: the state is global.
TEST(SchedClock, JiffiesUntilACounterTakesOver)
{
	EXPECT_EQ(sched_clock(), 0u);	// nothing registered: the epoch

	test_log_clear();
	jiffies = 7;
	generic_sched_clock_init();
	EXPECT_NE(strstr(test_log_text(),
			 "sched_clock: 32 bits at 100 Hz, resolution 10000000ns, wraps every 21474836475000000ns\n"),
		  nullptr) << test_log_text();
	EXPECT_EQ(refresh_period, 21474836475000000ll);
	jiffies = 9;
	EXPECT_EQ(sched_clock(), 20000000u);	// two ticks since the refresh at 7

	// A counter of 3,999,999 Hz continues from where jiffies stood.
	test_log_clear();
	slow_count = 100;
	sched_clock_register(read_slow, 32, 3999999);
	EXPECT_NE(strstr(test_log_text(), "sched_clock: 32 bits at 4000kHz, resolution 250ns, wraps every "), nullptr)
		<< test_log_text();
	EXPECT_EQ(sched_clock(), 20000000u);

	// A 1 GHz counter takes over at the slow one's time, without a jump.
	test_log_clear();
	slow_count += 4;	// 4 counts of 250 ns
	fast_count = 5000;
	int starts = refresh_starts;
	sched_clock_register(read_fast, 32, 1000000000);
	EXPECT_NE(strstr(test_log_text(), "sched_clock: 32 bits at 1000MHz, resolution 1ns, wraps every "), nullptr)
		<< test_log_text();
	EXPECT_EQ(refresh_starts, starts + 1);	// the refresh follows the new wrap
	u64 at_switch = sched_clock();
	EXPECT_GE(at_switch, 20000999u);
	EXPECT_LE(at_switch, 20001001u);
	fast_count += 1234;
	EXPECT_EQ(sched_clock(), at_switch + 1234);

	// A slower counter changes nothing.
	test_log_clear();
	sched_clock_register(read_slow, 32, 3999999);
	EXPECT_EQ(strstr(test_log_text(), "sched_clock:"), nullptr);
	fast_count += 1;
	EXPECT_EQ(sched_clock(), at_switch + 1235);
}
