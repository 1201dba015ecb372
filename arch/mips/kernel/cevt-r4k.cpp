// The CP0 Count/Compare timer as each processor's oneshot clock-event device.
#include <arch/mipsregs.h>
#include <arch/time.h>
#include <arch/traps.h>
#include <vorna/clockchips.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

namespace {

DEFINE_PER_CPU(clockevent_device, mips_clockevent_device);
bool timer_irq_installed;

// Cause.TI: the timer interrupt is pending.
bool c0_compare_int_pending(u32 cause)
{
	return (cause >> cp0_compare_irq_shift) & 0x100;
}

bool c0_compare_int_pending()
{
	return c0_compare_int_pending(read_c0_cause());
}

// The timer's interrupt line in Cause.IP. Hardware raises it exactly while
// TI is set; the emulator keeps the two apart and fires an expiry of Compare
// from another host thread, so an expiry racing a write of Compare can leave
// TI set with the line low (no interrupt ever comes: the tick would wait for
// Count to wrap, some 25 s here) or the line raised with TI clear.
bool c0_compare_line_raised(u32 cause)
{
	return cause & (0x100u << cp0_compare_irq);
}

int mips_next_event(unsigned long delta, clockevent_device *)
{
	u32 target = read_c0_count() + static_cast<u32>(delta);

	for (;;) {
		write_c0_compare(target);
		bool late = static_cast<s32>(read_c0_count() - target) >= 0;
		u32 cause = read_c0_cause();

		// A raised line delivers an interrupt whose handler checks Count
		// against Compare itself. Past the target with it low, the event is
		// missed: writing Compare cleared what was pending, so calling that
		// a miss is right even for a processor always held up this long
		// between the write and the read (a busy sibling VPE, a host that
		// runs the other virtual processor until this deadline), which
		// would otherwise retry for ever in interrupt context.
		if (c0_compare_line_raised(cause))
			return 0;
		if (late)
			return -ETIME;
		if (!c0_compare_int_pending(cause))
			return 0;
		// TI without the line: an expiry of the old value raced the write
		// and may have re-armed the emulator's timer for that value's next
		// wrap. Writing again arms the target and drops the stale TI.
	}
}

void mips_event_handler(clockevent_device *) {}

irqreturn_t c0_compare_interrupt(int, void *)
{
	u32 cause = read_c0_cause();
	u32 compare = read_c0_compare();

	// Writing Compare clears the interrupt.
	if (c0_compare_int_pending(cause)) {
		write_c0_compare(compare);
	} else {
		if (!c0_compare_line_raised(cause))
			return IRQ_UNHANDLED;
		// The line without TI (see c0_compare_line_raised): the write drops
		// it and re-arms Compare, whose event is handled now only if Count
		// has passed it meanwhile.
		write_c0_compare(compare);
		if (static_cast<s32>(read_c0_count() - compare) < 0)
			return IRQ_CLAIMED;
	}
	clockevent_device *cd = this_cpu_ptr(&mips_clockevent_device);
	cd->event_handler(cd);
	return IRQ_CLAIMED;
}

// Waits until Count is 50 counts past cnt or the pending state becomes want.
void wait_pending(u32 cnt, bool want)
{
	while (read_c0_count() < cnt + 50 && c0_compare_int_pending() != want)
		;
}

u32 measure_min_delta()
{
	u32 samples[5][5];

	for (auto &pass : samples) {
		for (u32 &s : pass) {
			u32 t = read_c0_count();
			write_c0_compare(t);
			s = read_c0_count() - t;
		}
	}
	return r4k_min_delta(samples);
}

}

unsigned int mips_hpt_frequency;

int c0_compare_int_usable()
{
	u32 delta, cnt;

	// A pending interrupt must clear when Compare is moved away.
	if (c0_compare_int_pending()) {
		cnt = read_c0_count();
		write_c0_compare(cnt - 1);
		wait_pending(cnt, false);
		if (c0_compare_int_pending())
			return 0;
	}

	for (delta = 0x10; delta <= 0x400000; delta <<= 1) {
		cnt = read_c0_count() + delta;
		write_c0_compare(cnt);
		if (static_cast<s32>(read_c0_count() - cnt) < 0)
			break;
	}

	while (static_cast<s32>(read_c0_count() - cnt) <= 0)
		;
	wait_pending(cnt, true);
	if (!c0_compare_int_pending())
		return 0;

	cnt = read_c0_count();
	write_c0_compare(cnt - 1);
	wait_pending(cnt, false);
	return c0_compare_int_pending() ? 0 : 1;
}

int r4k_clockevent_init()
{
	unsigned int cpu = smp_processor_id();

	if (!mips_hpt_frequency || !c0_compare_int_usable())
		return -ENXIO;

	clockevent_device *cd = this_cpu_ptr(&mips_clockevent_device);
	cd->name = "MIPS";
	cd->features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP | CLOCK_EVT_FEAT_PERCPU;
	u32 min_delta = measure_min_delta();
	cd->rating = 300;
	cd->irq = get_c0_compare_int();
	cd->cpumask = cpumask_of(cpu);
	cd->set_next_event = mips_next_event;
	cd->event_handler = mips_event_handler;

	clockevents_config_and_register(cd, mips_hpt_frequency, min_delta, 0x7fffffff);

	if (timer_irq_installed)
		return 0;
	timer_irq_installed = true;

	int irq = get_c0_compare_int();
	u32 flags = IRQR_SHARED | IRQR_TIMER | IRQR_NO_SUSPEND | IRQR_NO_THREAD | IRQR_PERCPU | IRQR_COND_ONESHOT;
	if (request_irq(static_cast<unsigned int>(irq), c0_compare_interrupt, flags, "timer",
			reinterpret_cast<void *>(c0_compare_interrupt)))
		pr_err("Failed to request irq %d (timer)\n", irq);
	return 0;
}
