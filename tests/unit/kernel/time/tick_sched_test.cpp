// The oneshot tick against a stand-in wheel, tick device and clock set by hand:
// the next-event computation, jiffies catch-up after a tickless sleep, the
// stop and restart of the idle tick, and the stall check of a processor
// without the jiffies duty.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/clockchips.h>
#include <vorna/cpumask.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/sched.h>
#include <vorna/seqlock.h>
#include <vorna/softirq.h>
#include <vorna/spinlock.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <warn_record.h>

#include "kernel/time/internals.h"

namespace {

constexpr ktime_t MS = 1000000;

ktime_t now_ns;
unsigned long ticks_done;	// do_timer's count
int wall_updates;
int process_ticks;

// The stand-in wheel: its next event, and what it was asked.
ktime_t wheel_next = KTIME_MAX;
unsigned long wheel_basej;
ktime_t wheel_basem;
int wheel_calls;
bool wheel_goes_idle = true;
int wheel_idle_clears;

bool rcu_busy;
u64 max_deferment = 1000 * MS;

// The tick device: the last expiry programmed.
clockevent_device dev;
tick_dev td = {&dev, TICKDEV_MODE_ONESHOT};
ktime_t programmed = -1;
int program_calls;

unsigned long idle_ticks_charged;
int load_starts, load_stops, balance_enters;

}

// The time layer.
ktime_t ktime_get() { return now_ns; }
void do_timer(unsigned long ticks)
{
	ticks_done += ticks;
	jiffies = jiffies + ticks;
}
void update_wall_time() { wall_updates++; }
DEFINE_RAW_SPINLOCK(jiffies_lock);
seqcount_t jiffies_seq;
int tick_duty_cpu;
ktime_t tick_next_due;
u64 timekeeping_max_deferment() { return max_deferment; }
bool timekeeping_valid_for_hres() { return true; }
s64 __ktime_divns(s64 value, s64 divisor) { return value / divisor; }

// The tick device.
tick_dev *tick_get_device(int) { return &td; }
int tick_is_oneshot_available() { return 1; }
int tick_program_event(ktime_t expires, int)
{
	program_calls++;
	programmed = expires;
	return 0;
}
void clockevents_switch_state(clockevent_device *d, clock_event_state state) { d->state = state; }

// High-resolution timers: only the scheduler timer's record is used here, in
// low-resolution mode, where it is never queued.
void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int, unsigned int)
{
	*timer = {};
	timer->callback = callback;
}
bool hrtimer_active(const hrtimer *timer) { return timer->state; }
int hrtimer_cancel(hrtimer *timer)
{
	int was = timer->state;
	timer->state = 0;
	return was;
}
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 n = 0;
	while (timer->node.expires <= now) {
		timer->node.expires += interval;
		n++;
	}
	timer->soft_expires = timer->node.expires;
	return n;
}
void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64, unsigned int)
{
	timer->node.expires = timer->soft_expires = time;
	timer->state = HRTIMER_STATE_ENQUEUED;
}
void hrtimer_interrupt(clockevent_device *) {}

// The wheel and the per-tick work.
ktime_t get_next_timer_interrupt(unsigned long basej, ktime_t basem)
{
	wheel_calls++;
	wheel_basej = basej;
	wheel_basem = basem;
	return wheel_next;
}
ktime_t timer_base_try_to_set_idle(unsigned long basej, ktime_t basem, bool *idle)
{
	if (*idle)
		return KTIME_MAX;
	*idle = wheel_goes_idle;
	return get_next_timer_interrupt(basej, basem);
}
void timer_clear_idle() { wheel_idle_clears++; }
void timers_update_nohz() {}
void update_process_times(int) { process_ticks++; }

// Neighbours of the idle path.
bool rcu_needs_cpu() { return rcu_busy; }
bool irq_work_needs_cpu() { return false; }
void quiet_vmstat() {}
unsigned int nr_iowait_cpu(int) { return 0; }
void account_idle_ticks(unsigned long ticks) { idle_ticks_charged += ticks; }
void calc_load_nohz_start() { load_starts++; }
void calc_load_nohz_stop() { load_stops++; }
void nohz_balance_enter_idle(int) { balance_enters++; }
bool cpu_online(unsigned int cpu) { return cpu == 0; }
cpumask __cpu_possible_mask = {{1}};
cpumask __cpu_active_mask = {{1}};
DEFINE_PER_CPU(irq_cpustat_t, irq_stat);

namespace {

tick_state *ts0() { return tick_get_tick_sched(0); }

// A processor in low-resolution tickless mode whose jiffies were last advanced
// at base, jiffies at basej.
void start(ktime_t base, unsigned long basej, int duty = 0)
{
	*ts0() = {};
	ts0()->flags = TS_FLAG_NOHZ;
	hrtimer_setup(&ts0()->sched_timer, tick_nohz_handler, CLOCK_MONOTONIC, 0);
	ts0()->sched_timer.node.expires = base + 10 * MS;
	jiffies_advanced_at = base;
	tick_next_due = base + 10 * MS;
	jiffies = basej;
	now_ns = base;
	tick_duty_cpu = duty;
	ticks_done = 0;
	wall_updates = 0;
	wheel_next = KTIME_MAX;
	wheel_calls = 0;
	wheel_goes_idle = true;
	rcu_busy = false;
	this_cpu_ptr(&irq_stat)->__softirq_pending = 0;
	programmed = -1;
	program_calls = 0;
	idle_ticks_charged = 0;
	load_starts = load_stops = balance_enters = 0;
	nohz_enabled = true;
	warn_count = 0;
}

}

// An interrupt 35 ms after the last advance, with the tick stopped meanwhile:
// three ticks, the advance time 30 ms on and the next tick due 40 ms after it.
TEST(TickSched, InterruptCatchesJiffiesUp)
{
	const ktime_t base = 5000 * MS;

	start(base, 500);
	ts0()->flags |= TS_FLAG_STOPPED;
	now_ns = base + 35 * MS;
	tick_irq_enter();
	EXPECT_EQ(ticks_done, 3u);
	EXPECT_EQ(jiffies, 503u);
	EXPECT_EQ(jiffies_advanced_at, base + 30 * MS);
	EXPECT_EQ(tick_next_due, base + 40 * MS);
	EXPECT_EQ(ts0()->idle_waketime, base + 35 * MS);
	EXPECT_EQ(wall_updates, 1);

	// Not yet due again: nothing moves, not even wall time.
	now_ns = base + 39 * MS;
	tick_irq_enter();
	EXPECT_EQ(ticks_done, 3u);
	EXPECT_EQ(wall_updates, 1);

	// A running tick with no sleep-time interval is no business of the entry hook.
	ts0()->flags &= ~TS_FLAG_STOPPED;
	now_ns = base + 80 * MS;
	tick_irq_enter();
	EXPECT_EQ(ticks_done, 3u);
}

TEST(TickSched, JiffiesUpdateSteps)
{
	const ktime_t base = 700 * MS;
	static const struct {
		ktime_t after;		// now - base
		unsigned long ticks;
		ktime_t advanced;	// jiffies_advanced_at - base
	} cases[] = {
		{9 * MS, 0, 0},			// before the next tick is due
		{10 * MS, 1, 10 * MS},		// exactly due
		{19 * MS + 999999, 1, 10 * MS},
		{20 * MS, 2, 20 * MS},
		{35 * MS, 3, 30 * MS},
		{1000 * MS + 1, 100, 1000 * MS},
	};
	for (const auto &c : cases) {
		start(base, 0);
		tick_do_update_jiffies64(base + c.after);
		EXPECT_EQ(ticks_done, c.ticks) << c.after;
		EXPECT_EQ(jiffies_advanced_at, base + c.advanced) << c.after;
		EXPECT_EQ(tick_next_due, base + c.advanced + 10 * MS) << c.after;
	}
}

TEST(TickSched, NextEventAgainstWheel)
{
	const ktime_t base = 3000 * MS;
	constexpr int NONE = TICK_DO_TIMER_NONE;
	static const struct {
		ktime_t wheel;		// the wheel's next event, relative to base (KTIME_MAX: none)
		bool stopped;
		int duty;
		bool duty_last;
		bool rcu;
		ktime_t expect;		// relative to base; 0: keep ticking; KTIME_MAX: none
	} cases[] = {
		{5 * MS, false, 1, false, false, 0},			// due within a tick
		{10 * MS, false, 1, false, false, 0},
		{10 * MS, true, 1, false, false, 10 * MS},		// stopped: re-arm instead
		{10 * MS + 1, false, 1, false, false, 10 * MS + 1},
		{50 * MS, false, 1, false, false, 50 * MS},
		{KTIME_MAX, false, 1, false, false, KTIME_MAX},		// no duty: no limit
		{KTIME_MAX, false, 0, false, false, 1000 * MS},		// the duty processor
		{5000 * MS, false, 0, false, false, 1000 * MS},
		{KTIME_MAX, false, NONE, true, false, 1000 * MS},	// last to hold the duty
		{KTIME_MAX, false, NONE, false, false, KTIME_MAX},
		{KTIME_MAX, false, 1, false, true, 0},			// RCU needs the tick
		{KTIME_MAX, true, 1, false, true, 10 * MS},
	};
	for (const auto &c : cases) {
		start(base, 42, c.duty);
		wheel_next = c.wheel == KTIME_MAX ? KTIME_MAX : base + c.wheel;
		rcu_busy = c.rcu;
		if (c.stopped)
			ts0()->flags |= TS_FLAG_STOPPED;
		if (c.duty_last)
			ts0()->flags |= TS_FLAG_DO_TIMER_LAST;
		now_ns = base + 3 * MS;

		ktime_t got = tick_nohz_next_event(ts0(), 0);
		ktime_t want = c.expect == 0 || c.expect == KTIME_MAX ? c.expect : base + c.expect;
		EXPECT_EQ(got, want) << c.wheel << " " << c.duty;
		EXPECT_EQ(ts0()->computed_expiry, static_cast<u64>(want));
		EXPECT_EQ(ts0()->computed_base, static_cast<u64>(base));
		EXPECT_EQ(ts0()->last_jiffies, 42u);
		// The wheel is asked from the last advance, not from now, unless RCU
		// keeps the tick anyway.
		EXPECT_EQ(wheel_calls, c.rcu ? 0 : 1);
		if (!c.rcu) {
			EXPECT_EQ(wheel_basej, 42u);
			EXPECT_EQ(wheel_basem, base);
		}
	}
	EXPECT_EQ(warn_count, 0u);
}

TEST(TickSched, PendingTimerSoftirqKeepsTick)
{
	start(100 * MS, 0, 1);
	wheel_next = KTIME_MAX;
	this_cpu_ptr(&irq_stat)->__softirq_pending = 1u << TIMER_SOFTIRQ;
	EXPECT_EQ(tick_nohz_next_event(ts0(), 0), 0);
	EXPECT_EQ(wheel_calls, 0);
}

// A wheel event before the base warns once and counts as due now.
TEST(TickSched, WheelEventBeforeBase)
{
	start(100 * MS, 0, 1);
	wheel_next = 90 * MS;
	EXPECT_EQ(tick_nohz_next_event(ts0(), 0), 0);
	EXPECT_EQ(warn_count, 1u);
}

// Idle with nothing due for 50 ms: the duty is handed on, the device is
// programmed for the event, and the restart charges the ticks slept through.
TEST(TickSched, StopAndRestartIdleTick)
{
	const ktime_t base = 2000 * MS;

	start(base, 200, 0);
	ts0()->flags |= TS_FLAG_INIDLE;
	wheel_next = base + 50 * MS;
	now_ns = base + 2 * MS;

	tick_nohz_idle_stop_tick();
	EXPECT_TRUE(tick_nohz_tick_stopped());
	EXPECT_EQ(programmed, base + 50 * MS);
	EXPECT_EQ(tick_duty_cpu, TICK_DO_TIMER_NONE);
	EXPECT_TRUE(ts0()->flags & TS_FLAG_DO_TIMER_LAST);
	EXPECT_EQ(ts0()->computed_base, 0u);
	EXPECT_EQ(ts0()->last_tick, base + 10 * MS);
	EXPECT_EQ(ts0()->idle_jiffies, 200u);
	EXPECT_EQ(ts0()->idle_calls, 1u);
	EXPECT_EQ(ts0()->idle_sleeps, 1u);
	EXPECT_EQ(load_starts, 1);
	EXPECT_EQ(balance_enters, 1);

	// The same expiry again: nothing is re-programmed.
	int calls = program_calls;
	tick_nohz_idle_stop_tick();
	EXPECT_EQ(program_calls, calls);
	EXPECT_EQ(load_starts, 1);

	// Woken 47 ms after the advance: jiffies catch up by 4 and those 4 ticks are idle time.
	now_ns = base + 47 * MS;
	tick_nohz_idle_restart_tick();
	EXPECT_FALSE(tick_nohz_tick_stopped());
	EXPECT_EQ(jiffies, 204u);
	EXPECT_EQ(idle_ticks_charged, 4u);
	EXPECT_EQ(load_stops, 1);
	EXPECT_EQ(programmed, base + 50 * MS);	// the tick grid, past now
	EXPECT_EQ(ts0()->stopped_expiry, 0);
	EXPECT_EQ(ts0()->idle_exittime, base + 47 * MS);
	EXPECT_EQ(warn_count, 0u);
}

// Nothing pending at all: the device is stopped rather than programmed.
TEST(TickSched, NothingPendingStopsDevice)
{
	start(1000 * MS, 0, 1);
	ts0()->flags |= TS_FLAG_INIDLE;
	tick_nohz_idle_stop_tick();
	EXPECT_TRUE(tick_nohz_tick_stopped());
	EXPECT_EQ(programmed, KTIME_MAX);
	EXPECT_EQ(ts0()->stopped_expiry, KTIME_MAX);
	EXPECT_EQ(tick_duty_cpu, 1);		// not ours to hand on
	EXPECT_FALSE(ts0()->flags & TS_FLAG_DO_TIMER_LAST);
}

// Without nohz mode, or with a reschedule due, the tick keeps running.
TEST(TickSched, TickKeptWhenNotAllowed)
{
	start(1000 * MS, 0, 1);
	ts0()->flags = TS_FLAG_INIDLE;		// periodic or high resolution, not tickless
	tick_nohz_idle_stop_tick();
	EXPECT_FALSE(tick_nohz_tick_stopped());
	EXPECT_EQ(ts0()->idle_calls, 0u);

	start(1000 * MS, 0, 1);
	this_cpu_ptr(&irq_stat)->__softirq_pending = 1u << 3;
	tick_nohz_idle_stop_tick();
	EXPECT_FALSE(tick_nohz_tick_stopped());
	this_cpu_ptr(&irq_stat)->__softirq_pending = 0;
}

// Five ticks in a row with jiffies unchanged on a processor without the duty
// make it catch jiffies up itself.
TEST(TickSched, StalledDutyCaughtUpAfterFiveTicks)
{
	const ktime_t base = 4000 * MS;

	start(base, 10, 1);
	ts0()->tick_jiffies = 10;
	for (int i = 1; i <= 4; i++) {
		now_ns = base + i * 10 * MS;
		EXPECT_EQ(tick_nohz_handler(&ts0()->sched_timer), HRTIMER_RESTART);
		EXPECT_EQ(ticks_done, 0u) << i;
	}
	now_ns = base + 50 * MS;
	tick_nohz_handler(&ts0()->sched_timer);
	EXPECT_EQ(ticks_done, 5u);
	EXPECT_EQ(ts0()->stall_ticks, 0u);
	EXPECT_EQ(ts0()->tick_jiffies, 15u);
	// The timer moved on past now.
	EXPECT_EQ(hrtimer_get_expires(&ts0()->sched_timer), base + 60 * MS);
}

// A duty that nobody holds is taken by the first processor whose tick fires.
TEST(TickSched, EmptyDutyTakenByNextTick)
{
	start(6000 * MS, 0, TICK_DO_TIMER_NONE);
	now_ns = 6000 * MS + 12 * MS;
	tick_nohz_handler(&ts0()->sched_timer);
	EXPECT_EQ(tick_duty_cpu, 0);
	EXPECT_EQ(ticks_done, 1u);
}
