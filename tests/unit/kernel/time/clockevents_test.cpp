// Clock-event devices and the periodic tick: conversions, programming with its
// forced retries, state changes, and the choice of each processor's tick device,
// on fake devices and a monotonic clock the test sets.
#include <gtest/gtest.h>
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/module.h>
#include <vorna/seqlock.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/tick.h>
#include <vorna/timekeeping.h>
#include <warn_record.h>

// The time layer around the tick, recorded.
ktime_t now_ns;
ktime_t ktime_get() { return now_ns; }
timekeeper_data tk_core;
bool timekeeping_valid_for_hres()
{
	const timekeeper *tk = &tk_core.timekeeper;
	return tk->mono.clock && (tk->mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES);
}
unsigned long do_timer_ticks;
void do_timer(unsigned long ticks) { do_timer_ticks += ticks; }
void update_wall_time() {}
unsigned int process_ticks;
void update_process_times(int) { process_ticks++; }
DEFINE_RAW_SPINLOCK(jiffies_lock);
seqcount_t jiffies_seq;
int timekeeping_notify(clocksource *) { return -1; }
bool try_module_get(module *) { return true; }
void module_put(module *) {}
bool irq_can_set_affinity(unsigned int) { return true; }
int __irq_set_affinity(unsigned int, const cpumask *, bool) { return 0; }
void hrtimers_resume_local() {}
int tick_oneshot_notify() { return 0; }
int smp_call_function_single(int, smp_call_func_t func, void *info, int)
{
	func(info);
	return 0;
}

namespace {

// A device that records what it was asked to do; refuse makes every
// programming fail.
struct fake_dev {
	clockevent_device ced;
	unsigned long last_ticks[16];
	int programmed;
	bool refuse;
	bool shutdown_after_first;
	int events;
};

fake_dev *fake_of(clockevent_device *d) { return reinterpret_cast<fake_dev *>(d); }

int fake_next_event(unsigned long ticks, clockevent_device *d)
{
	fake_dev *f = fake_of(d);
	if (f->programmed < 16)
		f->last_ticks[f->programmed] = ticks;
	f->programmed++;
	if (f->shutdown_after_first)
		d->state = CLOCK_EVT_STATE_SHUTDOWN;
	return f->refuse ? -ETIME : 0;
}

void fake_init(fake_dev *f, const char *name, u32 features, int rating, const cpumask *mask)
{
	*f = {};
	f->ced.name = name;
	f->ced.features = features;
	f->ced.rating = rating;
	f->ced.irq = -1;
	f->ced.cpumask = mask;
	f->ced.set_next_event = fake_next_event;
}

cpumask both_cpus()
{
	cpumask m = {};
	cpumask_set_cpu(0, &m);
	cpumask_set_cpu(1, &m);
	return m;
}

}

TEST(Clockevents, TicksToNanoseconds)
{
	fake_dev f;
	fake_init(&f, "conv", CLOCK_EVT_FEAT_ONESHOT, 1, cpumask_of(0));
	f.ced.max_delta_ticks = 0x7fffffff;
	f.ced.min_delta_ticks = 0x300;
	// 100 MHz: 10 ns per tick. (A frequency update computes the factors
	// without registering the device.)
	EXPECT_EQ(clockevents_update_freq(&f.ced, 100000000), 0);
	EXPECT_EQ((1000000000ull * f.ced.mult) >> f.ced.shift, 100000000ull);
	EXPECT_NEAR(static_cast<double>(f.ced.min_delta_ns), 7680.0, 1.0);
	// The maximum is not rounded up: it must never reach past the latch.
	EXPECT_LE(f.ced.max_delta_ns, 21474836470ull);
	EXPECT_GE(f.ced.max_delta_ns, 21474836470ull - 100);

	EXPECT_EQ(clockevent_delta2ns(0, &f.ced), 1000u);	// never below 1 us
	// A latch whose shifted value overflows saturates before the division.
	clockevent_device big = {};
	big.mult = 1;
	big.shift = 40;
	EXPECT_EQ(clockevent_delta2ns(0xffffffffu, &big), ~0ull);
	// The minimum rounds up, so a programmed delta never fires early.
	clockevent_device third = {};
	third.mult = 3;
	EXPECT_EQ(clockevent_delta2ns(3001, &third), 1001u);
}

TEST(Clockevents, ProgramEvent)
{
	fake_dev f;
	fake_init(&f, "prog", CLOCK_EVT_FEAT_ONESHOT, 1, cpumask_of(0));
	f.ced.mult = 1u << 20;	// one tick per nanosecond
	f.ced.shift = 20;
	f.ced.min_delta_ns = 1000;
	f.ced.max_delta_ns = 1000000;
	f.ced.state = CLOCK_EVT_STATE_ONESHOT;
	now_ns = 5000000;

	// Due now without force: refused, but the expiry is remembered.
	EXPECT_EQ(clockevents_program_event(&f.ced, now_ns, false), -ETIME);
	EXPECT_EQ(f.ced.next_event, now_ns);
	EXPECT_EQ(f.programmed, 0);

	// Deltas are clamped to the device's range.
	EXPECT_EQ(clockevents_program_event(&f.ced, now_ns + 10, false), 0);
	EXPECT_EQ(f.last_ticks[0], 1000u);
	EXPECT_EQ(clockevents_program_event(&f.ced, now_ns + 5000000, false), 0);
	EXPECT_EQ(f.last_ticks[1], 1000000u);

	// Forced on a device that refuses everything: ten growing tries.
	f.refuse = true;
	f.programmed = 0;
	u32 retries = f.ced.retries;
	EXPECT_EQ(clockevents_program_event(&f.ced, now_ns - 1, true), -ETIME);
	EXPECT_EQ(f.programmed, 10);
	EXPECT_EQ(f.ced.retries, retries + 10);
	for (int k = 1; k <= 10; k++)
		EXPECT_EQ(f.last_ticks[k - 1], 1000u * k);
	EXPECT_EQ(f.ced.next_event, now_ns + 10000);

	// A device shut down between tries ends the sequence successfully.
	f.programmed = 0;
	f.shutdown_after_first = true;
	EXPECT_EQ(clockevents_program_event(&f.ced, now_ns + 100, true), 0);
	EXPECT_EQ(f.programmed, 1);

	// A shut-down device is not touched; a negative expiry is refused.
	f.programmed = 0;
	EXPECT_EQ(clockevents_program_event(&f.ced, now_ns + 100, false), 0);
	EXPECT_EQ(f.programmed, 0);
	unsigned int warns = warn_count;
	EXPECT_EQ(clockevents_program_event(&f.ced, -1, false), -ETIME);
	EXPECT_EQ(warn_count, warns + 1);
}

TEST(Clockevents, SwitchState)
{
	fake_dev periodic_only;
	fake_init(&periodic_only, "p", CLOCK_EVT_FEAT_PERIODIC, 1, cpumask_of(0));
	periodic_only.ced.state = CLOCK_EVT_STATE_SHUTDOWN;

	clockevents_switch_state(&periodic_only.ced, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(periodic_only.ced.state, CLOCK_EVT_STATE_SHUTDOWN);
	clockevents_switch_state(&periodic_only.ced, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(periodic_only.ced.state, CLOCK_EVT_STATE_PERIODIC);

	// Stopping a oneshot device is only meaningful in oneshot state.
	unsigned int warns = warn_count;
	clockevents_switch_state(&periodic_only.ced, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	EXPECT_EQ(periodic_only.ced.state, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(warn_count, warns + 1);

	// Entering oneshot with no conversion factor repairs it.
	fake_dev dummy;
	fake_init(&dummy, "d", CLOCK_EVT_FEAT_DUMMY, 1, cpumask_of(0));
	clockevents_switch_state(&dummy.ced, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(dummy.ced.state, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(dummy.ced.mult, 1u);
}

// One walk through boot on processor 0: the first device makes it the duty
// processor, better devices take over and the released ones are kept.
TEST(Tick, DeviceChoiceAndPeriodicTick)
{
	static fake_dev pit, mips, shared, plain, twin;
	static cpumask two = both_cpus();
	now_ns = 1000000000;

	fake_init(&pit, "pit", CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT, 0, cpumask_of(0));
	clockevents_config_and_register(&pit.ced, 1193182, 15, 0x7fff);
	EXPECT_EQ(tick_duty_cpu, 0);
	EXPECT_EQ(tick_next_due, 1000000000);
	EXPECT_EQ(tick_get_device(0)->event_device, &pit.ced);
	EXPECT_EQ(pit.ced.state, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(pit.ced.event_handler, tick_handle_periodic);

	// A processor-local oneshot device of higher rating takes over; the
	// periodic emulation programs the tick grid.
	fake_init(&mips, "MIPS", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP | CLOCK_EVT_FEAT_PERCPU, 300,
		  cpumask_of(0));
	clockevents_config_and_register(&mips.ced, 100000000, 0x300, 0x7fffffff);
	EXPECT_EQ(tick_get_device(0)->event_device, &mips.ced);
	EXPECT_EQ(pit.ced.state, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(pit.ced.event_handler, clockevents_handle_noop);
	EXPECT_EQ(mips.ced.state, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(tick_is_oneshot_available(), 1);
	EXPECT_EQ(tick_broadcast_oneshot_control(1), -EBUSY);

	// Not replaced: a shared device of higher rating, a periodic-only device,
	// an equal device.
	fake_init(&shared, "shared", CLOCK_EVT_FEAT_ONESHOT, 500, &two);
	clockevents_config_and_register(&shared.ced, 100000000, 0x300, 0x7fffffff);
	fake_init(&plain, "plain", CLOCK_EVT_FEAT_PERIODIC, 400, cpumask_of(0));
	clockevents_register_device(&plain.ced);
	fake_init(&twin, "twin", CLOCK_EVT_FEAT_ONESHOT, 300, cpumask_of(0));
	clockevents_config_and_register(&twin.ced, 100000000, 0x300, 0x7fffffff);
	EXPECT_EQ(tick_get_device(0)->event_device, &mips.ced);
	EXPECT_EQ(shared.ced.state, CLOCK_EVT_STATE_DETACHED);

	// The emulated periodic tick re-arms relative to its previous expiry.
	do_timer_ticks = process_ticks = 0;
	mips.programmed = 0;
	now_ns = mips.ced.next_event + 3000000;		// handled 3 ms late
	ktime_t prev = mips.ced.next_event;
	mips.ced.event_handler(&mips.ced);
	EXPECT_EQ(do_timer_ticks, 1u);
	EXPECT_EQ(process_ticks, 1u);
	EXPECT_EQ(mips.ced.next_event, prev + 10000000);
	EXPECT_EQ(mips.last_ticks[0], 700000u);		// 7 ms at 100 MHz

	// A missed tick with a jiffies-driven clock adds no extra tick.
	do_timer_ticks = 0;
	now_ns = mips.ced.next_event + 25000000;
	mips.ced.event_handler(&mips.ced);
	EXPECT_EQ(do_timer_ticks, 1u);
	// With a counter of its own the clock needs the missed ticks accounted.
	static clocksource hres = {};
	hres.flags = CLOCK_SOURCE_VALID_FOR_HRES;
	tk_core.timekeeper.mono.clock = &hres;
	do_timer_ticks = 0;
	now_ns = mips.ced.next_event + 25000000;
	mips.ced.event_handler(&mips.ced);
	EXPECT_EQ(do_timer_ticks, 3u);
	tk_core.timekeeper.mono.clock = nullptr;

	// Unbinding: a detached device just leaves; the tick's device is replaced
	// by the best detached one, the twin.
	EXPECT_EQ(clockevents_unbind_device(&plain.ced, 0), 0);
	EXPECT_EQ(clockevents_unbind_device(&mips.ced, 0), 0);
	EXPECT_EQ(tick_get_device(0)->event_device, &twin.ced);
	EXPECT_EQ(twin.ced.state, CLOCK_EVT_STATE_ONESHOT);
	// Remove all others, then the last one cannot go.
	EXPECT_EQ(clockevents_unbind_device(&shared.ced, 0), 0);
	EXPECT_EQ(clockevents_unbind_device(&pit.ced, 0), 0);
	EXPECT_EQ(clockevents_unbind_device(&twin.ced, 0), -EBUSY);
	EXPECT_EQ(tick_duty_cpu, 0);
}
