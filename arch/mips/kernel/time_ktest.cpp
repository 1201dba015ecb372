// The board's clocks on the running board: the processor counter's measured
// rate, the clock source chosen between it and the GIC's counter, and the GIC
// timer driving the tick. Part of the "time" selection.
#include <arch/mips-gic-timer.h>
#include <arch/mips-gic.h>
#include <arch/time.h>
#include <arch/timex.h>
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/irqdesc.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/tick.h>
#include <vorna/timekeeping.h>

namespace {

// Measurements start a moment after the last console line, so that the
// serial output does not delay the ticks they count.
void settle()
{
	cycles_t start = get_cycles();

	while (get_cycles() - start < mips_hpt_frequency / 10)
		;
}

// The processor counter's rate was measured; once booting is over the best
// counter is the timekeeper's clock: with a GIC its counter outranks the
// processor's.
void clocksource_chosen()
{
	KTEST_EXPECT(mips_hpt_frequency != 0);
	if (!strcmp(tk_core.timekeeper.mono.clock->name, "jiffies"))
		clocksource_done_booting();
	const clocksource *cs = tk_core.timekeeper.mono.clock;
	if (mips_gic_present()) {
		KTEST_EXPECT(!strcmp(cs->name, "GIC"));
		KTEST_EXPECT(cs->rating >= 300 && cs->rating <= 399);
	} else {
		KTEST_EXPECT(!strcmp(cs->name, "MIPS"));
		KTEST_EXPECT(cs->rating >= 200 && cs->rating <= 299);
	}
}

// With a GIC its timer drives the tick: this processor's tick device is its
// "MIPS GIC" device, whose compare interrupt comes 100 times a second of the
// GIC counter, one jiffy each.
void gic_timer_ticks()
{
	if (!mips_gic_present())
		return;
	unsigned int cpu = smp_processor_id();
	const clockevent_device *dev = tick_get_device(static_cast<int>(cpu))->event_device;
	KTEST_EXPECT(dev && !strcmp(dev->name, "MIPS GIC"));
	KTEST_EXPECT(dev && dev->rating == 350);
	KTEST_EXPECT(dev && dev->irq == static_cast<int>(gic_timer_virq));
	irq_desc *desc = irq_to_desc(gic_timer_virq);
	KTEST_ASSERT(desc);
	if (!gic_timer_rate_hz)
		return;

	KTEST_EXPECT(ktest_within_tries(3, [desc, cpu] {
		settle();
		unsigned int n0 = desc->cpu_counts[cpu];
		unsigned long j0 = jiffies;
		u64 c0 = gic_read_count();
		while (gic_read_count() - c0 < gic_timer_rate_hz / 2)
			;
		unsigned int dn = desc->cpu_counts[cpu] - n0;
		unsigned long dj = jiffies - j0;
		bool ok = dj >= 49 && dj <= 51 && dn >= 49 && dn <= 52;
		if (!ok)
			pr_info("time: %u GIC timer interrupts, %lu jiffies in 500 ms of the GIC counter\n", dn, dj);
		return ok;
	}));
}

}

KTEST_SUITE(mips_time, "time",
	{ "clocksource_chosen", clocksource_chosen },
	{ "gic_timer_ticks", gic_timer_ticks });
