// Clock-source conversion factors with the known counters, and registration,
// rating order and selection against a recording timekeeper.
#include <gtest/gtest.h>
#include <string.h>
#include <test_support.h>
#include <vorna/clocksource.h>
#include <vorna/errno.h>
#include <vorna/tick.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/jiffies.h>
#include <vorna/kthread.h>
#include <vorna/cpumask.h>
#include <vorna/moduleparam.h>
#include <vorna/smp.h>
#include <vorna/workqueue.h>

// The timekeeper and tick seen by selection.
namespace {

clocksource *installed;
bool refuse_install;
bool oneshot;

u64 read_zero(clocksource *) { return 0; }

struct conversion_case {
	u32 freq;
	u64 mask;
	u32 mult, shift, maxadj;
	u64 max_cycles, max_idle_ns;
};

}

int timekeeping_notify(clocksource *cs)
{
	if (refuse_install)
		return -1;
	installed = cs;
	return 0;
}

bool tick_oneshot_mode_active() { return oneshot; }

TEST(Clocksource, MultShiftAndIdleTime)
{
	const conversion_case cases[] = {
		{100000000, 0xffffffffull, 2684354560u, 28, 295279001, 0xffffffffull, 19112604467ull},
		// Wider than 32 bits: the range is capped at 600 s.
		{1000000000, ~0ull, 8388608, 23, 922746, 1981102219259ull, 881590591483ull},
		{1000000000, 0xffffffffull, 2147483648u, 31, 236223201, 0xffffffffull, 1911260446ull},
		// The i8253: one count is 838.095 ns.
		{1193182, 0xffffffffull, 3515225674u, 22, 386674824, 0xffffffffull, 1601818034827ull},
	};
	for (const auto &c : cases) {
		clocksource cs = {};
		cs.name = "test";
		cs.read = read_zero;
		cs.mask = c.mask;
		__clocksource_update_freq_hz(&cs, c.freq);
		EXPECT_EQ(cs.mult, c.mult) << c.freq;
		EXPECT_EQ(cs.shift, c.shift) << c.freq;
		EXPECT_EQ(cs.maxadj, c.maxadj) << c.freq;
		EXPECT_EQ(cs.max_cycles, c.max_cycles) << c.freq;
		EXPECT_EQ(cs.max_idle_ns, c.max_idle_ns) << c.freq;
		EXPECT_EQ(cs.max_raw_delta, (c.mask >> 1) + (c.mask >> 2) + (c.mask >> 3));
		// One second of counts converts to one second, to the nanosecond.
		s64 ns = clocksource_cyc2ns(c.freq, cs.mult, cs.shift);
		EXPECT_LE(ns > NSEC_PER_SEC ? ns - NSEC_PER_SEC : NSEC_PER_SEC - ns, 1) << c.freq;
	}
}

TEST(Clocksource, MultShiftDirect)
{
	u32 mult, shift;

	clocks_calc_mult_shift(&mult, &shift, 100000000, 1000000000, 42);
	EXPECT_EQ(mult, 2684354560u);
	EXPECT_EQ(shift, 28u);
	// Nanoseconds to counts, as clock-event devices need it.
	clocks_calc_mult_shift(&mult, &shift, 1000000000, 100000000, 4);
	EXPECT_EQ((1000000000ull * mult) >> shift, 100000000ull);
	u64 max_cycles = 0;
	EXPECT_EQ(clocks_calc_max_nsecs(2684354560u, 28, 295279001, 0xffffffffull, &max_cycles),
		  19112604467ull);
	EXPECT_EQ(max_cycles, 0xffffffffull);
	// The product bound, not the mask, limits a wide counter.
	EXPECT_EQ(clocks_calc_max_nsecs(8388608, 23, 922746, ~0ull, nullptr), 881590591483ull);
}

TEST(Clocksource, UncertaintyMargin)
{
	clocksource slow = {}, fast = {}, given = {};
	slow.name = fast.name = given.name = "margin";
	slow.mask = fast.mask = given.mask = 0xffffffff;
	__clocksource_update_freq_hz(&slow, 1000);		// 1 ms per count
	EXPECT_EQ(slow.uncertainty_margin, 1000000u);
	__clocksource_update_freq_hz(&fast, 100000000);	// at least 200 us
	EXPECT_EQ(fast.uncertainty_margin, 200000u);
	given.uncertainty_margin = 500000;
	__clocksource_update_freq_hz(&given, 100000000);
	EXPECT_EQ(given.uncertainty_margin, 500000u);
}

// A clock source that brings its own factors is not narrowed to fit NTP's
// adjustment: the timekeeper warns, once, in its own name.
TEST(Clocksource, OwnFactorsMightOverflow)
{
	clocksource wide = {};
	wide.name = "wide";
	wide.mask = 0xffffffff;
	wide.mult = 0xf0000000u;
	wide.shift = 4;
	test_log_clear();
	__clocksource_update_freq_scale(&wide, 1, 0);
	EXPECT_EQ(wide.mult, 0xf0000000u);
	EXPECT_NE(strstr(test_log_text(), "timekeeping: Clocksource wide might overflow on 11% adjustment\n"), nullptr);
	EXPECT_EQ(strstr(test_log_text(), "clocksource: timekeeping:"), nullptr);
	test_log_clear();
	__clocksource_update_freq_scale(&wide, 1, 0);
	EXPECT_EQ(strstr(test_log_text(), "might overflow"), nullptr);
}

// The list and selection are one global state: one test walks through boot.
TEST(Clocksource, RegistrationRatingAndSelection)
{
	clocksource *jiffies_cs = clocksource_default_clock();
	EXPECT_STREQ(jiffies_cs->name, "jiffies");
	EXPECT_EQ(jiffies_cs->mult, 2560000000u);
	EXPECT_EQ(jiffies_cs->shift, 8u);
	EXPECT_EQ(jiffies_cs->maxadj, 281600000u);
	EXPECT_EQ(jiffies_cs->max_cycles, 0xffffffffull);
	EXPECT_EQ(clocksource_default_clock(), jiffies_cs);	// registered once

	clocksource a = {}, b = {}, c = {}, hres = {};
	a.name = "first-200";
	b.name = "second-200";
	c.name = "low-100";
	hres.name = "hres-50";
	a.read = b.read = c.read = hres.read = read_zero;
	a.mask = b.mask = c.mask = hres.mask = 0xffffffff;
	a.rating = b.rating = 200;
	c.rating = 100;
	hres.rating = 50;
	hres.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	c.id = 99;		// out of range: reset with a warning
	c.vdso_clock_mode = 7;

	test_log_clear();
	EXPECT_EQ(clocksource_register_hz(&c, 1000000), 0);
	EXPECT_EQ(c.id, CSID_GENERIC);
	EXPECT_EQ(c.vdso_clock_mode, VDSO_CLOCKMODE_NONE);
	EXPECT_NE(strstr(test_log_text(), "clocksource low-100 registered with invalid VDSO mode 7. Disabling VDSO support."), nullptr);
	EXPECT_NE(strstr(test_log_text(), "low-100: mask: 0xffffffff max_cycles: 0xffffffff"), nullptr);
	// Before boot has finished nothing is switched.
	EXPECT_EQ(installed, nullptr);

	EXPECT_EQ(clocksource_register_hz(&hres, 1000000), 0);
	EXPECT_EQ(clocksource_register_hz(&a, 1000000), 0);
	EXPECT_EQ(clocksource_register_hz(&b, 1000000), 0);
	// Continuous and not checked by the watchdog: usable for high resolution.
	EXPECT_TRUE(hres.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_FALSE(c.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_EQ(installed, nullptr);

	test_log_clear();
	clocksource_done_booting();
	EXPECT_EQ(installed, &a);	// equal ratings keep registration order
	EXPECT_NE(strstr(test_log_text(), "Switched to clocksource first-200"), nullptr);

	// Unbinding the current clock switches to the next best.
	EXPECT_EQ(clocksource_unregister(&a), 0);
	EXPECT_EQ(installed, &b);
	EXPECT_EQ(clocksource_unregister(&a), 0);	// not registered: nothing to do

	// With the tick in oneshot mode only high-resolution clocks qualify, and a
	// refused install keeps the current one.
	oneshot = true;
	EXPECT_EQ(clocksource_unregister(&b), 0);
	EXPECT_EQ(installed, &hres);
	oneshot = false;
	refuse_install = true;
	test_log_clear();
	EXPECT_EQ(clocksource_unregister(&hres), -EBUSY);
	EXPECT_EQ(installed, &hres);
	EXPECT_EQ(strstr(test_log_text(), "Switched"), nullptr);
	refuse_install = false;
	EXPECT_EQ(clocksource_unregister(&hres), 0);
	EXPECT_EQ(installed, &c);
	EXPECT_EQ(clocksource_unregister(&c), 0);
	EXPECT_EQ(installed, jiffies_cs);
	// The last one left cannot be unbound.
	EXPECT_EQ(clocksource_unregister(jiffies_cs), -EBUSY);
	EXPECT_EQ(installed, jiffies_cs);
}

TEST(Clocksource, RefinedJiffies)
{
	// The i8253 at 100 Hz: 11,932 counts per tick round to 10 ms.
	EXPECT_EQ(register_refined_jiffies(1193182), 0);
	EXPECT_NE(strstr(test_log_text(), "Switched to clocksource refined-jiffies"), nullptr);
	EXPECT_EQ(installed->rating, 2);
	EXPECT_EQ(installed->mult, 2560000000u);
	EXPECT_STREQ(installed->name, "refined-jiffies");
}

// The watchdog: a checked clock source against a watchdog, with the readings
// set by the test and the watchdog timer's passes run by hand.
namespace {

u64 wd_count, cs_count;
u64 read_wd(clocksource *) { return wd_count; }
u64 read_cs(clocksource *) { return cs_count; }

timer_list *armed;	// the watchdog timer, as last armed
int armed_cpu = -1;
work_item *queued;	// the re-rating work, once queued
const char *thread_name;

void run_pass()
{
	ASSERT_NE(armed, nullptr);
	armed->callback(armed);
}

// The re-rating thread runs to its end at once.
void run_queued_work()
{
	ASSERT_NE(queued, nullptr);
	work_item *w = queued;
	queued = nullptr;
	w->func(w);
}

}

void add_timer_on(timer_list *timer, int cpu)
{
	armed = timer;
	armed_cpu = cpu;
}

void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags, const char *,
		    lock_class_key *)
{
	timer->callback = callback;
	timer->flags = flags;
}

void tick_clock_notify() {}
// One processor online; the parameter table is not looked at.
cpumask __cpu_online_mask = { { 1 } };
atomic_t __num_online_cpus = {1};
const param_operations param_ops_int = {};
void preempt_disable() {}
void preempt_enable() {}

int smp_call_function_single(int, smp_call_func_t func, void *info, int)
{
	func(info);
	return 0;
}

int timer_delete(timer_list *timer)
{
	if (timer == armed)
		armed = nullptr;
	return 0;
}

bool queue_work_on(int, workqueue *, work_item *work)
{
	queued = work;
	return true;
}

task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int, const char namefmt[], ...)
{
	thread_name = namefmt;
	threadfn(data);
	return reinterpret_cast<task_struct *>(&thread_name);
}

int wake_up_process(task_struct *) { return 1; }

TEST(ClocksourceWatchdog, SkewLimitAndReRating)
{
	clocksource wd = {}, cs = {};

	wd.name = "ktest-wd";
	wd.read = read_wd;
	wd.mask = CLOCKSOURCE_MASK(64);
	wd.mult = 1;
	wd.shift = 0;
	wd.rating = 400;
	wd.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	cs.name = "ktest-cs";
	cs.read = read_cs;
	cs.mask = CLOCKSOURCE_MASK(64);
	cs.mult = 1;
	cs.shift = 0;
	cs.rating = 300;
	cs.uncertainty_margin = 200000;
	cs.flags = CLOCK_SOURCE_MUST_VERIFY | CLOCK_SOURCE_IS_CONTINUOUS;

	// Without a frequency the watchdog's margin is the default 31,250,000 ns.
	ASSERT_EQ(__clocksource_register_scale(&wd, 1, 0), 0);
	EXPECT_EQ(wd.uncertainty_margin, 31250000u);
	EXPECT_EQ(installed, &wd);
	EXPECT_EQ(armed, nullptr);		// nothing to watch yet
	ASSERT_EQ(__clocksource_register_scale(&cs, 1, 0), 0);
	ASSERT_NE(armed, nullptr);		// now the half-second checks start
	EXPECT_EQ(armed->expires, jiffies + 50);
	EXPECT_EQ(installed, &wd);
	EXPECT_FALSE(cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);

	// The first pass only takes reference readings.
	wd_count = 1000;
	cs_count = 5000;
	run_pass();
	EXPECT_TRUE(cs.flags & CLOCK_SOURCE_WATCHDOG);
	EXPECT_EQ(armed->expires, jiffies + 100);

	// Half a second with a skew of exactly both margins: still stable, and
	// continuous on a continuous watchdog: valid for high resolution, and
	// the thread asked to reselect.
	test_log_clear();
	wd_count += 500000000;
	cs_count += 500000000 + 31450000;
	run_pass();
	EXPECT_FALSE(cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_TRUE(cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_EQ(strstr(test_log_text(), "unstable"), nullptr);
	run_queued_work();
	EXPECT_STREQ(thread_name, "kwatchdog");
	EXPECT_FALSE(cs.flags & CLOCK_SOURCE_RESELECT);
	EXPECT_EQ(installed, &wd);
	EXPECT_EQ(cs.rating, 300);

	// One nanosecond more (the other way) is too much.
	wd_count += 500000000;
	cs_count += 500000000 - 31450001;
	run_pass();
	EXPECT_TRUE(cs.flags & CLOCK_SOURCE_UNSTABLE);
	EXPECT_FALSE(cs.flags & CLOCK_SOURCE_VALID_FOR_HRES);
	EXPECT_NE(strstr(test_log_text(),
			 "clocksource: timekeeping watchdog on CPU0: Marking clocksource 'ktest-cs' as unstable because the skew is too large:\n"),
		  nullptr);
	EXPECT_NE(strstr(test_log_text(), "Clocksource 'ktest-cs' skewed -31450001 ns (-31 ms) over watchdog 'ktest-wd' interval of 500000000 ns (500 ms)\n"),
		  nullptr);
	EXPECT_NE(strstr(test_log_text(), "'ktest-wd' (not 'ktest-cs') is current clocksource.\n"), nullptr);
	// The rating stays until the thread runs.
	EXPECT_EQ(cs.rating, 300);
	thread_name = nullptr;
	run_queued_work();
	EXPECT_STREQ(thread_name, "kwatchdog");
	EXPECT_EQ(cs.rating, 0);
	// Nothing left to watch: the timer stops.
	EXPECT_EQ(armed, nullptr);

	EXPECT_EQ(clocksource_unregister(&cs), 0);
	EXPECT_EQ(clocksource_unregister(&wd), 0);
	EXPECT_NE(installed, &wd);
}
