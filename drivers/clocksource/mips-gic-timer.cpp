// The GIC timer: the GIC's shared counter as the "GIC" clock source and the
// scheduler clock, and each VP's local compare register as that processor's
// "MIPS GIC" clock-event device.
#define pr_fmt(fmt) "mips-gic-timer: " fmt

#include <arch/mips-gic-timer.h>
#include <arch/irqflags.h>
#include <arch/mips-gic.h>
#include <vorna/clk.h>
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/kernel.h>
#include <vorna/notifier.h>
#include <vorna/of.h>
#include <vorna/of_irq.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/sched_clock.h>
#include <vorna/smp.h>

u32 gic_timer_rate_hz;
u32 gic_timer_virq;
u32 gic_counter_bits;
bool gic_unstable_seen;

namespace {

// User space reads this clock source straight from the GIC counter.
constexpr int VDSO_CLOCKMODE_GIC = 2;

constexpr unsigned int GIC_VO_COMPARE_LO = GIC_VL_COMPARE_LO + GIC_VO_OFFSET;
constexpr unsigned int GIC_VO_COMPARE_HI = GIC_VL_COMPARE_HI + GIC_VO_OFFSET;

DEFINE_PER_CPU(clockevent_device, gic_cpu_clockevent);

irq_action gic_timer_action = {
	.handler = gic_compare_interrupt,
	.cookie = nullptr,
	.cpu_cookie = &gic_cpu_clockevent,
	.flags = IRQR_PERCPU | IRQR_TIMER | IRQR_NO_SUSPEND | IRQR_NO_THREAD,
	.name = "timer",
};

// Every access to the counter is ordered against the memory accesses around it.
u32 gic_counter_word(unsigned int offset)
{
	mb();
	u32 v = read_gic(offset);
	mb();
	return v;
}

void gic_write_word(unsigned int offset, u32 value)
{
	mb();
	write_gic(offset, value);
	mb();
}

}

clocksource gic_counter_source = {
	.read = gic_hpt_read,
	.name = "GIC",
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_GIC,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

notifier_entry gic_rate_notifier = {
	.callback = gic_clk_notifier,
	.next = nullptr,
	.priority = 0,
};

// The two halves are read high, low, high: a carry out of the low word
// between the reads shows as a changed high word, and the read is repeated.
// The registers are 32 bits wide in this build: a 64-bit register interface
// would need a 64-bit processor.
u64 gic_read_count_2x32()
{
	u32 hi, hi2, lo;

	do {
		hi = gic_counter_word(GIC_SH_COUNTER_HI);
		lo = gic_counter_word(GIC_SH_COUNTER_LO);
		hi2 = gic_counter_word(GIC_SH_COUNTER_HI);
	} while (hi2 != hi);
	return static_cast<u64>(hi) << 32 | lo;
}

u64 gic_read_count()
{
	return gic_read_count_2x32();
}

u64 gic_hpt_read(clocksource *)
{
	return gic_read_count();
}

int gic_next_event(unsigned long delta, clockevent_device *evt)
{
	unsigned int cpu = cpumask_first(evt->cpumask);
	u64 target = gic_read_count() + delta;

	if (cpu == static_cast<unsigned int>(raw_smp_processor_id())) {
		gic_write_word(GIC_VL_COMPARE_HI, static_cast<u32>(target >> 32));
		gic_write_word(GIC_VL_COMPARE_LO, static_cast<u32>(target));
	} else {
		gic_write_word(GIC_VL_OTHER_ADDR, mips_gic_vp_id(cpu));
		gic_write_word(GIC_VO_COMPARE_HI, static_cast<u32>(target >> 32));
		gic_write_word(GIC_VO_COMPARE_LO, static_cast<u32>(target));
	}
	// Already passed by the time the write landed: no interrupt will come.
	s32 past = static_cast<s32>(static_cast<u32>(gic_read_count()) - static_cast<u32>(target));
	return past >= 0 ? -ETIME : 0;
}

irqreturn_t gic_compare_interrupt(int irq, void *dev_id)
{
	auto *cd = static_cast<clockevent_device *>(dev_id);

	// Writing the compare register acknowledges the interrupt.
	u32 hi = gic_counter_word(GIC_VL_COMPARE_HI);
	u32 lo = gic_counter_word(GIC_VL_COMPARE_LO);
	gic_write_word(GIC_VL_COMPARE_HI, hi);
	gic_write_word(GIC_VL_COMPARE_LO, lo);
	cd->event_handler(cd);
	return IRQ_CLAIMED;
}

void gic_update_frequency(void *data)
{
	unsigned long rate = reinterpret_cast<unsigned long>(data);
	unsigned long flags;

	local_irq_save(flags);
	clockevents_update_freq(this_cpu_ptr(&gic_cpu_clockevent), static_cast<u32>(rate));
	local_irq_restore(flags);
}

int gic_clk_notifier(notifier_entry *nb, unsigned long action, void *data)
{
	auto *cnd = static_cast<clk_notifier_data *>(data);

	if (action != POST_RATE_CHANGE)
		return NOTIFY_OK;
	// Counts taken before and after the change no longer agree.
	if (!gic_unstable_seen) {
		gic_unstable_seen = true;
		pr_info("GIC timer is unstable due to %s\n", "ref clock rate change");
		clocksource_mark_unstable(&gic_counter_source);
	}
	on_each_cpu_cond_mask(nullptr, gic_update_frequency, reinterpret_cast<void *>(cnd->new_rate), true,
			      cpu_online_mask);
	return NOTIFY_OK;
}

int gic_starting_cpu(unsigned int cpu)
{
	// The counter runs from the first processor that starts on.
	write_gic(GIC_SH_CONFIG, read_gic(GIC_SH_CONFIG) & ~GIC_SH_CONFIG_COUNTSTOP);

	clockevent_device *cd = per_cpu_ptr(&gic_cpu_clockevent, cpu);
	cd->name = "MIPS GIC";
	cd->features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP;
	cd->rating = 350;
	cd->irq = static_cast<int>(gic_timer_virq);
	cd->cpumask = cpumask_of(cpu);
	cd->set_next_event = gic_next_event;
	clockevents_config_and_register(cd, gic_timer_rate_hz, 0x300, 0x7fffffff);

	enable_percpu_irq(gic_timer_virq, IRQ_TYPE_NONE);
	return 0;
}

int gic_dying_cpu(unsigned int cpu)
{
	disable_percpu_irq(gic_timer_virq);
	return 0;
}

int gic_clocksource_of_init(device_node *node)
{
	device_node *parent = node->parent;

	if (!mips_gic_present() || !parent || !of_device_is_compatible(parent, "mti,gic")) {
		pr_warn("No DT definition\n");
		return -ENXIO;
	}

	clk *clk = of_clk_get(node, 0);
	if (!IS_ERR(clk)) {
		int ret = clk_prepare_enable(clk);
		if (ret < 0) {
			pr_err("Failed to enable clock\n");
			clk_put(clk);
			return ret;
		}
		gic_timer_rate_hz = static_cast<u32>(clk_get_rate(clk));
	} else if (of_property_read_u32(node, "clock-frequency", &gic_timer_rate_hz)) {
		pr_err("Frequency not specified\n");
		return -EINVAL;
	}

	gic_timer_virq = irq_of_parse_and_map(node, 0);
	if (!gic_timer_virq) {
		pr_err("IRQ not specified\n");
		return -EINVAL;
	}

	// The clock source: as wide as the counter, rated by its rate.
	rmb();
	u32 config = read_gic(GIC_SH_CONFIG);
	rmb();
	gic_counter_bits = 32 + 4 * ((config & GIC_SH_CONFIG_COUNTBITS) >> GIC_SH_CONFIG_COUNTBITS_SHIFT);
	gic_counter_source.mask = CLOCKSOURCE_MASK(gic_counter_bits);
	u32 tens_mhz = gic_timer_rate_hz / 10000000;
	gic_counter_source.rating = 300 + static_cast<int>(tens_mhz < 99 ? tens_mhz : 99);
	int ret = clocksource_register_hz(&gic_counter_source, gic_timer_rate_hz);
	if (ret < 0) {
		pr_warn("Unable to register clocksource\n");
		return ret;
	}
	if (ret > 0)
		return ret;

	// The clock events; without them the clock source still serves.
	if (gic_timer_rate_hz) {
		ret = setup_percpu_irq(gic_timer_virq, &gic_timer_action);
		if (ret < 0) {
			pr_err("IRQ %d setup failed (%d)\n", static_cast<int>(gic_timer_virq), ret);
		} else {
			// A fixed state set up once, whose start-up step cannot fail.
			(void)cpuhp_setup_state(CPUHP_AP_MIPS_GIC_TIMER_STARTING,
						"clockevents/mips/gic/timer:starting", gic_starting_cpu,
						gic_dying_cpu);
			if (!IS_ERR(clk) && clk_notifier_register(clk, &gic_rate_notifier) < 0)
				pr_warn("Unable to register clock notifier\n");
		}
	}

	sched_clock_register(gic_read_count_2x32, static_cast<int>(gic_counter_bits), gic_timer_rate_hz);
	return 0;
}
