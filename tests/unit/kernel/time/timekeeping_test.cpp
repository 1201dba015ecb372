// The timekeeper: installing clock sources, readers under the sequence count,
// and setting the time, on a counter the test steps by hand.
#include <gtest/gtest.h>
#include <arch/irqflags.h>
#include <vorna/capability.h>
#include <vorna/clocksource.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/start.h>
#include <vorna/stop_machine.h>
#include <vorna/timekeeping.h>

#include "ntp_env.h"
#include <vorna/string.h>
#include <test_support.h>
#include <warn_record.h>

// The load average's computation, at each advance of the tick count.
int calc_global_load_calls;
void calc_global_load() { calc_global_load_calls++; }
int tick_clock_notices;
void tick_clock_notify() { tick_clock_notices++; }
int clock_was_set_calls;
void clock_was_set_delayed() { clock_was_set_calls++; }
int clock_was_set_wall_calls;
void clock_was_set(unsigned int bases)
{
	EXPECT_EQ(bases, HRTIMER_WALL_MASK);
	clock_was_set_wall_calls++;
}
unsigned int hrtimer_resolution = 10000000;

// Privilege, the random pool and the RTC writer, as the test sets and sees them.
bool test_capable = true;
bool capable(int cap)
{
	EXPECT_EQ(cap, CAP_SYS_TIME);
	return test_capable;
}
// One processor and no stopper threads here: holding the machine is running
// fn with interrupts off.
int stop_machine(cpu_stop_fn_t fn, void *data, const cpumask *)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = fn(data);
	local_irq_restore(flags);
	return ret;
}
size_t randomness_bytes;
void add_device_randomness(const void *, size_t len) { randomness_bytes += len; }
int cmos_notifications, cmos_offset_set;
void ntp_notify_cmos_timer(bool offset_set)
{
	cmos_notifications++;
	cmos_offset_set += offset_set;
}
void ntp_init_cmos_sync() {}

// The board's clocks at boot, and module references, as the test sets them.
u64 jiffies_64;
timespec64 persistent_clock;
u64 boot_sched_clock_ns;
void read_persistent_clock64(timespec64 *ts) { *ts = persistent_clock; }
u64 sched_clock() { return boot_sched_clock_ns; }
bool try_module_get(module *) { return true; }
void module_put(module *) {}
clocksource *boot_clock;
clocksource *clocksource_default_clock() { return boot_clock; }

namespace {

u64 counter;
u64 read_counter(clocksource *) { return counter; }

clocksource make_clock(u32 mult, u32 shift)
{
	clocksource cs = {};
	cs.read = read_counter;
	cs.mask = 0xffffffff;
	cs.mult = mult;
	cs.shift = shift;
	cs.max_cycles = 0xffffffff;
	cs.max_raw_delta = 0xdfffffff;
	cs.name = "fake";
	return cs;
}

// 1 MHz: one count is 1000 ns.
clocksource usec_clock = make_clock(1000 << 10, 10);

// A timekeeper started at real time 1000 s (plus frac_ns) with monotonic time
// 0, and NTP at its nominal tick.
void start_timekeeper(u64 frac_ns = 0)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;

	env_ntp_set_tick(10000);	// the nominal tick

	*tk = {};
	counter = 5000;
	tk_setup_internals(tk, &usec_clock);
	tk->wall_sec = 1000;
	tk->mono.shifted_nsec = tk->raw.shifted_nsec = frac_ns << tk->mono.shift;
	tk_set_wall_to_mono(tk, {-1000, 0});
	timekeeping_update_from_shadow(&tk_core, TK_UPDATE_ALL);
}

}

TEST(Timekeeping, SetupInternals)
{
	struct { u32 mult, shift; u64 cycle_interval, shifted_interval; s64 remainder; u32 error_shift; } cases[] = {
		{2560000000u, 8, 1, 2560000000ull, 0, 24},			// jiffies
		{3515225674u, 22, 11932, 41943672742168ull, -632742168, 10},	// 1,193,182 Hz
	};
	for (const auto &c : cases) {
		clocksource cs = make_clock(c.mult, c.shift);
		timekeeper tk = {};
		tk_setup_internals(&tk, &cs);
		EXPECT_EQ(tk.cycle_interval, c.cycle_interval) << c.mult;
		EXPECT_EQ(tk.shifted_interval, c.shifted_interval) << c.mult;
		EXPECT_EQ(tk.raw_interval, c.shifted_interval) << c.mult;
		EXPECT_EQ(tk.interval_remainder, c.remainder) << c.mult;
		EXPECT_EQ(tk.ntp_error_shift, c.error_shift) << c.mult;
		EXPECT_EQ(tk.ntp_tick, 10000000ull << 32) << c.mult;
		EXPECT_EQ(tk.mono.mult, c.mult);
		EXPECT_EQ(tk.raw.shift, c.shift);
	}
}

TEST(Timekeeping, NewClockRescalesTheFraction)
{
	clocksource jiffies_like = make_clock(2560000000u, 8);
	clocksource pit = make_clock(3515225674u, 22);
	timekeeper tk = {};

	tk_setup_internals(&tk, &jiffies_like);
	tk.mono.shifted_nsec = 5ull << 8;
	tk.raw.shifted_nsec = 7ull << 8;
	counter = 77;
	tk_setup_internals(&tk, &pit);
	EXPECT_EQ(tk.mono.shifted_nsec, 5ull << 22);
	EXPECT_EQ(tk.raw.shifted_nsec, 7ull << 22);
	EXPECT_EQ(tk.mono.cycle_last, 77u);
	EXPECT_EQ(tk.cs_change_seq, 2u);
}

TEST(Timekeeping, ReadersFollowTheCounter)
{
	start_timekeeper();
	u32 seq = tk_core.seq.sequence;
	EXPECT_EQ(seq % 2, 0u);
	counter += 1500;		// 1.5 ms
	EXPECT_EQ(ktime_get(), 1500000);
	EXPECT_EQ(ktime_get_raw(), 1500000);
	timespec64 ts;
	ktime_get_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 1000);
	EXPECT_EQ(ts.tv_nsec, 1500000);
	ktime_get_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 0);
	EXPECT_EQ(ts.tv_nsec, 1500000);
	EXPECT_EQ(ktime_get_real_seconds(), 1000);

	// Beyond max_cycles, a delta in the upper half of the counter range is a
	// counter that went backwards and reads as no time passed...
	usec_clock.max_cycles = 1000;
	counter = tk_core.timekeeper.mono.cycle_last - 1;
	EXPECT_EQ(ktime_get(), 0);
	// ...and in the lower half the product is computed without overflow.
	counter = tk_core.timekeeper.mono.cycle_last + 3000000;
	EXPECT_EQ(ktime_get(), 3000000000ll);
	usec_clock.max_cycles = 0xffffffff;
	EXPECT_EQ(tk_core.seq.sequence, seq);	// readers never write
}

TEST(Timekeeping, SetTimeOfDay)
{
	start_timekeeper();
	unsigned int warns = warn_count;
	u32 seq = tk_core.seq.sequence, set_seq = tk_core.timekeeper.clock_set_seq;
	counter += 2000000;		// 2 s after boot

	timespec64 now = {5000, 5};
	ASSERT_EQ(do_settimeofday64(&now), 0);
	EXPECT_EQ(tk_core.seq.sequence, seq + 2);
	EXPECT_EQ(tk_core.timekeeper.clock_set_seq, set_seq + 1);
	timespec64 ts;
	ktime_get_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 5000);
	EXPECT_EQ(ts.tv_nsec, 5);
	EXPECT_EQ(ktime_get(), 2000000000ll);	// monotonic time is not stepped
	EXPECT_EQ(tk_core.timekeeper.offs_real, 4998000000005ll);
	EXPECT_EQ(tk_core.timekeeper.wall_to_mono.tv_sec, -4999);
	EXPECT_EQ(tk_core.timekeeper.wall_to_mono.tv_nsec, 999999995);

	// A real time below the 2 s of uptime would put the boot moment before
	// 1970: refused, nothing changes.
	timespec64 early = {1, 999999999};
	EXPECT_EQ(do_settimeofday64(&early), -EINVAL);
	ktime_get_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 5000);
	EXPECT_EQ(tk_core.shadow_timekeeper.wall_sec, 5000u);

	struct { time64_t sec; s32 nsec; int result; } bounds[] = {
		{8277292036, 0, -EINVAL},
		{8277292035, 0, 0},
		{6000, 1000000000, -EINVAL},
		{6000, -1, -EINVAL},
		{-1, 0, -EINVAL},
	};
	for (const auto &b : bounds) {
		timespec64 t = {b.sec, b.nsec};
		EXPECT_EQ(do_settimeofday64(&t), b.result) << b.sec << "." << b.nsec;
	}
	EXPECT_EQ(ktime_get_real_seconds(), 8277292035);
	EXPECT_EQ(warn_count, warns);
}

TEST(Timekeeping, AdvanceAfterLongIdle)
{
	start_timekeeper();
	u64 start = tk_core.timekeeper.mono.cycle_last;
	EXPECT_EQ(tk_core.timekeeper.cycle_interval, 10000u);	// one tick of 1 MHz counts

	counter += 5000;		// half a tick: nothing to do yet
	update_wall_time();
	EXPECT_EQ(tk_core.timekeeper.mono.cycle_last, start);

	counter = start + 1000 * 10000 + 1234;	// 1,000 ticks of idle and a bit
	ktime_t before = ktime_get();
	update_wall_time();
	ktime_t after = ktime_get();
	EXPECT_EQ(before, 10001234000ll);
	EXPECT_EQ(after, before);
	EXPECT_EQ(tk_core.timekeeper.mono.cycle_last, start + 10000000);
	EXPECT_EQ(tk_core.timekeeper.wall_sec, 1010u);
	EXPECT_EQ(tk_core.timekeeper.raw_sec, 10u);
	EXPECT_EQ(tk_core.timekeeper.coarse_nsec, 0u);
	EXPECT_EQ(tk_core.timekeeper.mono.mult, usec_clock.mult);
	EXPECT_EQ(clock_was_set_calls, 0);
}

TEST(Timekeeping, NegativeCorrectionBorrowsASecond)
{
	// 1000.99 s of real time: one tick from the next second.
	start_timekeeper(990000000);
	env_ntp_set_tick(11000);	// ticks 10 % longer: mult grows

	u64 start = tk_core.timekeeper.mono.cycle_last;
	counter = start + 10000 + 5000;
	ktime_t before = ktime_get();
	update_wall_time();
	const timekeeper *tk = &tk_core.timekeeper;
	EXPECT_GT(tk->mono.mult, usec_clock.mult);
	// The second reached by the accumulation was handed back...
	EXPECT_EQ(tk->wall_sec, 1000u);
	EXPECT_EQ(tk->skip_second_overflow, 1u);
	// ...and the reading did not jump.
	EXPECT_EQ(ktime_get(), before);
	// Crossing that second again does not report it twice.
	counter += 10000;
	update_wall_time();
	EXPECT_EQ(tk_core.timekeeper.skip_second_overflow, 0u);
	EXPECT_EQ(tk_core.timekeeper.wall_sec, 1001u);
}

// Boot: real time from the persistent clock, monotonic time from the boot
// offset; an invalid persistent clock is reported and read as the epoch.
TEST(Timekeeping, InitFromPersistentClock)
{
	struct {
		timespec64 wall;
		u64 boot_ns;
		s64 real_sec, mono_ns;
		bool warned;
	} cases[] = {
		{{1700000000, 0}, 2500000000ull, 1700000000, 2500000000ll, false},
		{{0, 0}, 0, 0, 0, false},				// no clock: silently the epoch
		{{-5, 0}, 0, 0, 0, true},				// before the epoch
		{{1, 0}, 3000000000ull, 1, 0, false},			// wall before the offset: offset dropped
	};
	clocksource cs = make_clock(1000 << 10, 10);
	boot_clock = &cs;
	for (const auto &c : cases) {
		persistent_clock = c.wall;
		boot_sched_clock_ns = c.boot_ns;
		counter = 777;
		tk_core.timekeeper = tk_core.shadow_timekeeper = {};
		test_log_clear();
		timekeeping_init();
		EXPECT_EQ(strstr(test_log_text(), "Persistent clock returned invalid value") != nullptr, c.warned)
			<< c.wall.tv_sec;
		EXPECT_EQ(ktime_get_real_seconds(), c.real_sec) << c.wall.tv_sec;
		EXPECT_EQ(ktime_get(), c.mono_ns) << c.wall.tv_sec;
		EXPECT_EQ(tk_core.timekeeper.mono.clock, &cs);
		// The counter now runs on from where it was installed.
		counter += 2000;
		EXPECT_EQ(ktime_get(), c.mono_ns + 2000000) << c.wall.tv_sec;
	}
}

int failing_enable(clocksource *) { return -EIO; }

// Switching clock sources keeps the time, and a clock that does not start is
// never installed.
TEST(Timekeeping, NotifySwitchesOnlyToWorkingClock)
{
	start_timekeeper();
	counter = 7000;				// 2 ms later
	clocksource fast = make_clock(1 << 10, 10);	// 1 GHz
	u64 fast_counter_base = counter;
	fast.read = read_counter;
	int notices = tick_clock_notices;
	EXPECT_EQ(timekeeping_notify(&fast), 0);
	// The tick reconsiders oneshot mode with the new clock.
	EXPECT_EQ(tick_clock_notices, notices + 1);
	EXPECT_EQ(tk_core.timekeeper.mono.clock, &fast);
	EXPECT_EQ(ktime_get(), 2000000);
	counter = fast_counter_base + 500;	// 500 ns on the new clock
	EXPECT_EQ(ktime_get(), 2000500);

	clocksource broken = make_clock(1 << 10, 10);
	broken.enable = failing_enable;
	EXPECT_EQ(timekeeping_notify(&broken), -1);
	EXPECT_EQ(tk_core.timekeeper.mono.clock, &fast);
	EXPECT_EQ(timekeeping_notify(&fast), 0);	// already installed
}

TEST(Timekeeping, DoTimerAdvancesBothCounts)
{
	jiffies_64 = 0xffffffffull;
	jiffies = 0xffffffffu;
	int calls = calc_global_load_calls;
	do_timer(1);
	EXPECT_EQ(jiffies_64, 0x100000000ull);
	EXPECT_EQ(jiffies, 0u);	// the low 32 bits
	EXPECT_EQ(calc_global_load_calls, calls + 1);
}
