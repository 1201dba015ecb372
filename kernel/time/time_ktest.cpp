// Time on the running board: the tick against the monotonic clock's counter,
// wheel timers fired by real ticks, the boot clock from the RTC and the log's
// clock. The board's own clocks have their suite in the architecture.
#include <vorna/clocksource.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/errno.h>
#include <vorna/sched_clock.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>

namespace {

// Measurements start a moment after the last console line, so that the
// serial output does not delay the ticks they count.
void settle()
{
	ktime_t start = ktime_get();

	while (ktime_get() - start < 100 * NSEC_PER_MSEC)
		;
}

// Busy-waits up to ms milliseconds of the counter, or until *flag is set.
// The monotonic clock, not sched_clock: with two possible processors that
// counts jiffies, and the tick would be measured against itself.
void spin_ms(unsigned int ms, volatile int *flag = nullptr)
{
	ktime_t start = ktime_get();
	ktime_t span = static_cast<ktime_t>(ms) * NSEC_PER_MSEC;

	while (ktime_get() - start < span)
		if (flag && *flag)
			return;
}

// Booting has finished as far as clock sources are concerned: a counter
// better than the jiffies is selected and installed in the timekeeper.
void clocksource_selected()
{
	if (!strcmp(tk_core.timekeeper.mono.clock->name, "jiffies"))
		clocksource_done_booting();
	const clocksource *cs = tk_core.timekeeper.mono.clock;
	KTEST_EXPECT(cs != clocksource_default_clock());
	KTEST_EXPECT(cs->rating > clocksource_default_clock()->rating);
}

// About 100 jiffies per second of the counter.
void jiffies_follow_counter()
{
	KTEST_EXPECT(ktest_within_tries(3, [] {
		settle();
		unsigned long j0 = jiffies;
		spin_ms(500);
		unsigned long dj = jiffies - j0;
		if (dj < 49 || dj > 51)
			pr_info("time: %lu jiffies in 500 ms of the counter\n", dj);
		return dj >= 49 && dj <= 51;
	}));
}

volatile int fired;
volatile unsigned long fired_at;

void note_fired(timer_list *)
{
	fired_at = jiffies;
	fired = 1;
}

// A timer armed N jiffies ahead fires after N to N + 1 ticks; beyond the
// first level's 63 jiffies the wheel's buckets are 8 jiffies wide, and a
// timer may fire up to a bucket late (never early).
void wheel_timer_latency()
{
	const unsigned long delays[] = {1, 3, 10, 62, 70};

	settle();
	for (unsigned long n : delays) {
		unsigned long slack = n < 63 ? 1 : 8;
		KTEST_EXPECT(ktest_within_tries(3, [n, slack] {
			timer_list t;
			timer_init_key(&t, note_fired, 0, "ktest", nullptr);
			fired = 0;
			unsigned long start = jiffies;
			mod_timer(&t, start + n);
			spin_ms(static_cast<unsigned int>(n * 10 + 200), &fired);
			timer_delete_sync(&t);
			KTEST_EXPECT(fired);
			unsigned long took = fired_at - start;
			KTEST_EXPECT(took >= n);
			if (took > n + slack)
				pr_info("time: timer %lu ahead fired after %lu\n", n, took);
			return fired && took <= n + slack;
		}));
	}
}

volatile int rearm_runs;
timer_list rearm_timer;

void rearm_fn(timer_list *t)
{
	rearm_runs = rearm_runs + 1;
	if (rearm_runs < 3)
		mod_timer(t, jiffies + 2);
}

// Moving, deleting and re-arming from the callback.
void mod_delete_rearm()
{
	timer_list t;

	settle();
	timer_init_key(&t, note_fired, 0, "ktest", nullptr);
	KTEST_EXPECT(ktest_within_tries(3, [&t] {
		fired = 0;
		KTEST_EXPECT_EQ(mod_timer(&t, jiffies + 1000), 0);
		unsigned long start = jiffies;
		KTEST_EXPECT_EQ(mod_timer(&t, start + 2), 1);	// pending: moved earlier
		spin_ms(500, &fired);
		KTEST_EXPECT(fired);
		KTEST_EXPECT(fired_at - start >= 2);
		return fired && fired_at - start <= 3;
	}));

	// A deleted timer never runs.
	fired = 0;
	mod_timer(&t, jiffies + 3);
	KTEST_EXPECT_EQ(timer_delete_sync(&t), 1);
	KTEST_EXPECT(!timer_pending(&t));
	spin_ms(100);
	KTEST_EXPECT(!fired);
	KTEST_EXPECT_EQ(timer_delete_sync(&t), 0);

	rearm_runs = 0;
	timer_init_key(&rearm_timer, rearm_fn, 0, "ktest-rearm", nullptr);
	mod_timer(&rearm_timer, jiffies + 1);
	spin_ms(300);
	KTEST_EXPECT_EQ(rearm_runs, 3);
	KTEST_EXPECT(!timer_pending(&rearm_timer));
}

// The boot clock came from the RTC: within a few seconds of the host's time
// when the harness passes it as "ktest_hosttime=", else at least a real date.
void rtc_boot_clock()
{
	s64 now = ktime_get_real_seconds();
	const char *p = strstr(saved_cmdline, "ktest_hosttime=");

	KTEST_EXPECT(now > 1700000000);		// November 2023
	if (!p)
		return;
	s64 host = 0;
	char buf[24];
	p += strlen("ktest_hosttime=");
	size_t n = 0;
	while (p[n] && p[n] != ' ' && n < sizeof(buf) - 1)
		n++;
	memcpy(buf, p, n);
	buf[n] = 0;
	KTEST_EXPECT_EQ(kstrtoll(buf, 10, &host), 0);
	s64 diff = now - host;
	// The host stamped the command line just before QEMU started.
	KTEST_EXPECT(diff >= -2 && diff <= 30);
	if (diff < -2 || diff > 30)
		pr_err("time: real time %lld, host %lld\n", static_cast<long long>(now), static_cast<long long>(host));
}

// The log's clock never runs backwards and keeps pace with the timekeeper.
void log_clock_monotonic()
{
	u64 prev = local_clock();
	ktime_t k0 = ktime_get();
	u64 c0 = prev;
	bool backwards = false;

	for (int i = 0; i < 200000; i++) {
		u64 now = local_clock();
		if (now < prev)
			backwards = true;
		prev = now;
	}
	spin_ms(100);
	u64 dc = local_clock() - c0;
	s64 dk = ktime_get() - k0;
	KTEST_EXPECT(!backwards);
	KTEST_EXPECT(dk > 0);
	// Both clocks run from the counter: they agree within a tick.
	s64 skew = static_cast<s64>(dc) - dk;
	KTEST_EXPECT(skew > -10000000 && skew < 10000000);
}


struct hr_probe {
	hrtimer timer;
	volatile int runs;
	volatile ktime_t fired_at[3];
};

hrtimer_restart hr_note(hrtimer *t)
{
	hr_probe *p = container_of(t, &hr_probe::timer);
	int n = p->runs;

	if (n < 3)
		p->fired_at[n] = ktime_get();
	p->runs = n + 1;
	if (n + 1 < 3 && !t->is_soft) {
		hrtimer_forward(t, ktime_get(), 15000000);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

// Before the switch to high-resolution mode timers run from the tick: never
// before their expiry, and within about two ticks after it; soft ones from the
// soft interrupt; a restarting callback runs again after its forwarded expiry.
void hrtimer_expiry()
{
	const ktime_t tick = 10000000;
	const unsigned int modes[] = {HRTIMER_MODE_ABS, HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT};

	settle();
	for (unsigned int mode : modes) KTEST_EXPECT(ktest_within_tries(3, [mode] {
		hr_probe p = {};
		hrtimer_setup(&p.timer, hr_note, CLOCK_MONOTONIC, mode);
		ktime_t expiry = ktime_get() + 25000000;
		hrtimer_start_range_ns(&p.timer, expiry, 0, mode);
		// Active until it runs (a stalled host can bring that moment here).
		KTEST_EXPECT(hrtimer_active(&p.timer) || ktime_get() >= expiry);
		spin_ms(200);
		KTEST_EXPECT_EQ(p.runs, (mode & HRTIMER_MODE_SOFT) ? 1 : 3);
		KTEST_EXPECT(p.fired_at[0] >= expiry);
		if (!(mode & HRTIMER_MODE_SOFT)) {
			KTEST_EXPECT(p.fired_at[1] >= expiry + 15000000);
			KTEST_EXPECT(p.fired_at[2] >= expiry + 30000000);
		}
		KTEST_EXPECT(!hrtimer_active(&p.timer));
		KTEST_EXPECT_EQ(hrtimer_cancel(&p.timer), 0);
		if (p.fired_at[0] - expiry > 2 * tick + tick / 2)
			pr_info("time: hrtimer due at %lld ran at %lld\n", expiry, p.fired_at[0]);
		return p.fired_at[0] - expiry <= 2 * tick + tick / 2;
	}));

	// A cancelled timer never runs.
	hr_probe p = {};
	hrtimer_setup(&p.timer, hr_note, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hrtimer_start_range_ns(&p.timer, 20000000, 0, HRTIMER_MODE_REL);
	KTEST_EXPECT(hrtimer_get_remaining(&p.timer) > 0);
	KTEST_EXPECT_EQ(hrtimer_cancel(&p.timer), 1);
	spin_ms(60);
	KTEST_EXPECT_EQ(p.runs, 0);
}

// Microseconds of the monotonic clock since start.
u64 us_since(ktime_t start) { return static_cast<u64>(ktime_get() - start) / NSEC_PER_USEC; }

// Sleeps on high-resolution timers end no earlier than asked, measured with the
// monotonic clock. Until tasks really sleep, a sleeper re-arms and cancels
// its timer in a loop and each tick finds the timer armed only part of the
// time, so the end may come a few ticks late; the bound only catches a sleep
// that never ends.
void hrtimer_sleep()
{
	const u64 asked_us = 20000, bound_us = asked_us + 500000;

	settle();
	ktime_t start = ktime_get();
	long ret = hrtimer_nanosleep(20000000, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
	u64 slept = us_since(start);
	KTEST_EXPECT_EQ(ret, 0);
	KTEST_EXPECT(slept >= asked_us && slept <= bound_us);
	if (slept < asked_us || slept > bound_us)
		pr_err("time: nanosleep of 20 ms took %llu us\n", slept);

	// schedule_hrtimeout returns early whenever the task is woken otherwise;
	// callers sleep again until the same absolute expiry.
	start = ktime_get();
	ktime_t until = ktime_get() + 20000000;
	int r;
	do {
		set_current_state(TS_UNINTERRUPTIBLE);
		r = schedule_hrtimeout(&until, HRTIMER_MODE_ABS);
	} while (r == -EINTR);
	slept = us_since(start);
	KTEST_EXPECT_EQ(r, 0);
	KTEST_EXPECT(ktime_get() >= until);
	KTEST_EXPECT(slept >= asked_us && slept <= bound_us);
	if (slept < asked_us || slept > bound_us)
		pr_err("time: schedule_hrtimeout of 20 ms took %llu us\n", slept);
	KTEST_EXPECT_EQ(get_current()->state, TS_RUNNING);
}

}

KTEST_SUITE(time, "time",
	{ "clocksource_selected", clocksource_selected },
	{ "jiffies_follow_counter", jiffies_follow_counter },
	{ "wheel_timer_latency", wheel_timer_latency },
	{ "mod_delete_rearm", mod_delete_rearm },
	{ "rtc_boot_clock", rtc_boot_clock },
	{ "log_clock_monotonic", log_clock_monotonic },
	{ "hrtimer_expiry", hrtimer_expiry },
	{ "hrtimer_sleep", hrtimer_sleep });
