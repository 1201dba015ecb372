// Auto-probing on the board: the RTC's periodic interrupt, raised between the
// start and the end of a probe, is the one line found.
#include <vorna/delay.h>
#include <vorna/interrupt.h>
#include <vorna/ktest.h>
#include <vorna/mc146818rtc.h>
#include <vorna/of.h>
#include <vorna/of_irq.h>
#include <vorna/printk.h>
#include <vorna/spinlock.h>

namespace {

// The RTC's line as the device tree gives it (8, on the i8259 pair).
int rtc_line()
{
	device_node *np = of_find_node_by_path("/isa/rtc@70");
	return np ? of_irq_get(np, 0) : -1;
}

void rtc_set_periodic(bool on, u8 *saved_a, u8 *saved_b)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rtc_lock, flags);
	if (on) {
		*saved_a = CMOS_READ(RTC_REG_A);
		*saved_b = CMOS_READ(RTC_REG_B);
		// 256 Hz: rate select 1.
		CMOS_WRITE(static_cast<u8>((*saved_a & ~RTC_RATE_MASK) | 1), RTC_REG_A);
		CMOS_READ(RTC_REG_C);
		CMOS_WRITE(*saved_b | RTC_PIE, RTC_REG_B);
	} else {
		CMOS_WRITE(*saved_b, RTC_REG_B);
		CMOS_WRITE(*saved_a, RTC_REG_A);
		CMOS_READ(RTC_REG_C);
	}
	raw_spin_unlock_irqrestore(&rtc_lock, flags);
}

// The i8259 pair reports a spurious line 7 or 15 now and then (a request
// withdrawn before it was acknowledged, more often on a loaded host): such a
// line in a probe window makes the answer ambiguous, so a probe is tried
// again; a probe that is wrong finds the wrong answer on every try.
bool probe_once()
{
	int line = rtc_line();
	u8 a, b;
	unsigned long mask = probe_irq_on();

	KTEST_EXPECT(mask & (1ul << line));
	rtc_set_periodic(true, &a, &b);
	// A period is about 4 ms; give it many.
	mdelay(50);
	int found = probe_irq_off(mask);
	rtc_set_periodic(false, &a, &b);
	if (found != line)
		pr_info("irq: probe found %d, not %d\n", found, line);
	return found == line;
}

void probe_finds_the_rtc()
{
	int line = rtc_line();

	KTEST_ASSERT(line > 0 && line < 32);
	KTEST_ASSERT(!irq_has_action(static_cast<unsigned int>(line)));
	KTEST_EXPECT(ktest_within_tries(3, probe_once));
}

void probe_without_interrupt()
{
	KTEST_EXPECT(ktest_within_tries(3, [] {
		unsigned long mask = probe_irq_on();
		mdelay(50);
		return probe_irq_off(mask) == 0;
	}));
}

// The mask form: the RTC's line is below 16 and is reported within the mask.
void probe_mask_finds_the_rtc()
{
	int line = rtc_line();

	KTEST_ASSERT(line > 0 && line < 16);
	KTEST_EXPECT(ktest_within_tries(3, [line] {
		u8 a, b;
		unsigned long mask = probe_irq_on();

		rtc_set_periodic(true, &a, &b);
		mdelay(50);
		unsigned int fired = probe_irq_mask(0xffff);
		rtc_set_periodic(false, &a, &b);
		return fired == 1u << line && (mask & (1ul << line));
	}));
}
}

KTEST_SUITE(autoprobe, "irq",
	{ "probe_finds_the_rtc", probe_finds_the_rtc },
	{ "probe_without_interrupt", probe_without_interrupt },
	{ "probe_mask_finds_the_rtc", probe_mask_finds_the_rtc },
);
