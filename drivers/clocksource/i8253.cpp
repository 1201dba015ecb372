// The i8253 channel 0: a periodic or oneshot clock-event device ("pit") and a
// clock source built from jiffies and the latched count.
#include <arch/io.h>
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/cpumask.h>
#include <vorna/i8253.h>
#include <vorna/jiffies.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

DEFINE_RAW_SPINLOCK(i8253_lock);

// The count and jiffies of the previous clock-source read.
s32 pit_prev_count;
u32 pit_prev_jiffies;

namespace {

constexpr unsigned long PIT_CH0 = 0x40;
constexpr unsigned long PIT_MODE = 0x43;

void pit_out(u8 value, unsigned long port)
{
	outb(value, port);
	mb();
}

u8 pit_in(unsigned long port)
{
	u8 v = inb(port);
	mb();
	return v;
}

void pit_load_periodic()
{
	pit_out(0x34, PIT_MODE);	// channel 0, lo/hi, rate generator, binary
	pit_out(PIT_LATCH & 0xff, PIT_CH0);
	pit_out(PIT_LATCH >> 8, PIT_CH0);
}

int pit_set_periodic(clockevent_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_load_periodic();
	raw_spin_unlock(&i8253_lock);
	return 0;
}

int pit_set_oneshot(clockevent_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_out(0x38, PIT_MODE);	// channel 0, lo/hi, software strobe, binary
	raw_spin_unlock(&i8253_lock);
	return 0;
}

int pit_next_event(unsigned long delta, clockevent_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_out(delta & 0xff, PIT_CH0);
	pit_out((delta >> 8) & 0xff, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

int pit_shutdown(clockevent_device *evt)
{
	if (clockevent_state_periodic(evt) || clockevent_state_oneshot(evt))
		clockevent_i8253_disable();
	return 0;
}

}

u64 i8253_read(clocksource *)
{
	unsigned long flags;
	s32 count;
	u32 jifs;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	// Jiffies first: the count may then be older than them, never newer.
	jifs = static_cast<u32>(jiffies);
	pit_out(0x00, PIT_MODE);	// latch channel 0
	count = pit_in(PIT_CH0);
	count |= pit_in(PIT_CH0) << 8;

	// A count the reload cannot produce: the counter lost its programming.
	if (count > static_cast<s32>(PIT_LATCH)) {
		pit_load_periodic();
		count = PIT_LATCH - 1;
	}
	// Within one tick the count only goes down.
	if (count > pit_prev_count && jifs == pit_prev_jiffies)
		count = pit_prev_count;
	pit_prev_count = count;
	pit_prev_jiffies = jifs;
	raw_spin_unlock_irqrestore(&i8253_lock, flags);

	// A count of exactly the latch (just reloaded) is one before the tick.
	return static_cast<u64>(jifs * PIT_LATCH) + static_cast<u64>(static_cast<s64>(PIT_LATCH - 1) - count);
}

clocksource pit_counter_source = {
	.read = i8253_read,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "pit",
	.rating = 110,
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
};

clockevent_device pit_clockevent = {
	.set_next_event = pit_next_event,
	.state = CLOCK_EVT_STATE_DETACHED,
	.features = CLOCK_EVT_FEAT_PERIODIC,
	.set_state_periodic = pit_set_periodic,
	.set_state_shutdown = pit_shutdown,
	.name = "pit",
};

void clockevent_i8253_disable()
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	// Mode 0 with a zero count, twice: some parts need the second mode write
	// to stop counting.
	pit_out(0x30, PIT_MODE);
	pit_out(0, PIT_CH0);
	pit_out(0, PIT_CH0);
	pit_out(0x30, PIT_MODE);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
}

void clockevent_i8253_init(bool oneshot)
{
	if (oneshot) {
		pit_clockevent.features |= CLOCK_EVT_FEAT_ONESHOT;
		pit_clockevent.set_state_oneshot = pit_set_oneshot;
	}
	pit_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(&pit_clockevent, PIT_TICK_RATE, 0xf, 0x7fff);
}

int clocksource_i8253_init()
{
	return clocksource_register_hz(&pit_counter_source, PIT_TICK_RATE);
}
