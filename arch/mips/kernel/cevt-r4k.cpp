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
bool c0_compare_int_pending()
{
	return (read_c0_cause() >> cp0_compare_irq_shift) & 0x100;
}

int mips_next_event(unsigned long delta, clockevent_device *)
{
	u32 target = read_c0_count() + static_cast<u32>(delta);

	write_c0_compare(target);
	if (static_cast<s32>(read_c0_count() - target) < 0)
		return 0;
	// Count is past the target. Writing Compare cleared the pending state, so
	// a pending interrupt now means Count met the target after the write
	// landed and the event will be delivered: calling that a miss would have
	// the caller reprogram, which clears it, and a processor that is always
	// held up this long between the write and the read (a busy sibling VPE,
	// a host that runs the other virtual processor until this deadline)
	// would retry for ever in interrupt context.
	return c0_compare_int_pending() ? 0 : -ETIME;
}

void mips_event_handler(clockevent_device *) {}

irqreturn_t c0_compare_interrupt(int, void *)
{
	if (!c0_compare_int_pending())
		return IRQ_UNHANDLED;

	// Writing Compare clears the interrupt.
	write_c0_compare(read_c0_compare());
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
