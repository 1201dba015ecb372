// Board time set-up: the processor clock measured against the RTC, the boot
// clock read from it, and the timers that drive the tick.
#include <arch/io.h>
#include <arch/irqflags.h>
#include <arch/mips-gic-timer.h>
#include <arch/mips-gic.h>
#include <arch/mips-boards/malta-time.h>
#include <arch/mipsregs.h>
#include <arch/time.h>
#include <vorna/byteorder.h>
#include <vorna/clocksource.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/math64.h>
#include <vorna/mc146818rtc.h>
#include <vorna/of.h>
#include <vorna/printk.h>
#include <vorna/rtc.h>
#include <vorna/sched_clock.h>
#include <vorna/time.h>
#include <vorna/timekeeping.h>
#include <vorna/timer_probe.h>

// The GIC counter's rate in Hz, measured with the processor's counter.
u64 gic_counter_rate;

namespace {

constexpr unsigned long RTC_PORT_INDEX = 0x70;
constexpr unsigned long RTC_PORT_DATA = 0x71;

// Processors whose Count runs at the full clock rather than half of it.
constexpr u32 PRID_FULL_RATE_COUNT_A = 0x018200;
constexpr u32 PRID_FULL_RATE_COUNT_B = 0x018800;

constexpr int VDSO_CLOCKMODE_R4K = 1;

bool rtc_uip()
{
	return CMOS_READ(RTC_REG_A) & RTC_UIP;
}

u32 read_cc_rdhwr()
{
	u32 v;
	__asm__ __volatile__(".set push\n\t.set mips32r2\n\trdhwr %0, $2\n\t.set pop" : "=r"(v));
	return v;
}

// User mode reads Count through rdhwr; some cores return a frozen value there.
bool rdhwr_count_usable()
{
	u32 prev = read_cc_rdhwr();

	for (int i = 0; i < 100; i++) {
		u32 now = read_cc_rdhwr();
		if (now != prev)
			return true;
		prev = now;
	}
	return false;
}

}

u8 CMOS_READ(unsigned int reg)
{
	rmb();
	outb(static_cast<u8>(reg), RTC_PORT_INDEX);
	rmb();
	u8 v = inb(RTC_PORT_DATA);
	rmb();
	return v;
}

void CMOS_WRITE(u8 value, unsigned int reg)
{
	wmb();
	outb(static_cast<u8>(reg), RTC_PORT_INDEX);
	wmb();
	outb(value, RTC_PORT_DATA);
	wmb();
}

void read_persistent_clock64(timespec64 *ts)
{
	rtc_time tm;

	if (mc146818_get_time(&tm, 1000)) {
		pr_err("Unable to read current time from RTC\n");
		*ts = {0, 0};
		return;
	}
	ts->tv_sec = mktime64(static_cast<unsigned int>(tm.tm_year + 1900), static_cast<unsigned int>(tm.tm_mon + 1),
			      static_cast<unsigned int>(tm.tm_mday), static_cast<unsigned int>(tm.tm_hour),
			      static_cast<unsigned int>(tm.tm_min), static_cast<unsigned int>(tm.tm_sec));
	ts->tv_nsec = 0;
}

void plat_time_init()
{
	u32 prid = read_c0_prid() & 0xffff00;
	unsigned long flags;

	// The normal 32.768 kHz divider, and updates running.
	if ((CMOS_READ(RTC_REG_A) & RTC_DIV_CTL) != RTC_REF_CLCK_32KHZ)
		CMOS_WRITE(RTC_REF_CLCK_32KHZ, RTC_REG_A);
	u8 reg_b = CMOS_READ(RTC_REG_B);
	if (reg_b & RTC_SET)
		CMOS_WRITE(reg_b & ~RTC_SET, RTC_REG_B);

	// Count from one update edge of the RTC to the next, with nothing in
	// between to stretch the interval.
	bool gic = mips_gic_present();
	u64 gic_start = 0, gic_end = 0;
	local_irq_save(flags);
	if (gic)
		write_gic(GIC_SH_CONFIG, read_gic(GIC_SH_CONFIG) & ~GIC_SH_CONFIG_COUNTSTOP);
	while (rtc_uip())
		;
	while (!rtc_uip())
		;
	u32 start = read_c0_count();
	if (gic)
		gic_start = gic_read_count();
	while (rtc_uip())
		;
	u8 sec1 = CMOS_READ(RTC_SECONDS);
	while (!rtc_uip())
		;
	u32 end = read_c0_count();
	if (gic)
		gic_end = gic_read_count();
	while (rtc_uip())
		;
	u8 sec2 = CMOS_READ(RTC_SECONDS);
	reg_b = CMOS_READ(RTC_REG_B);
	local_irq_restore(flags);

	int elapsed = malta_rtc_elapsed(sec1, sec2, reg_b);
	mips_hpt_frequency = (end - start) / static_cast<u32>(elapsed);

	u32 freq = mips_hpt_frequency;
	if (prid != PRID_FULL_RATE_COUNT_A && prid != PRID_FULL_RATE_COUNT_B)
		freq *= 2;
	freq = malta_round_freq(freq);
	printk("CPU frequency %d.%02d MHz\n", freq / 1000000, (freq % 1000000) * 100 / 1000000);

	setup_pit_timer();

	if (!gic)
		return;
	gic_counter_rate = div_u64(gic_end - gic_start, static_cast<u32>(elapsed));
	u32 gfreq = malta_round_freq(static_cast<u32>(gic_counter_rate));
	printk("GIC frequency %d.%02d MHz\n", gfreq / 1000000, (gfreq % 1000000) * 100 / 1000000);

	// The GIC timer driver takes its rate from the tree.
	static be32 gic_frequency_cell;
	static property gic_frequency_prop = {
		.name = "clock-frequency",
		.length = sizeof(gic_frequency_cell),
		.value = &gic_frequency_cell,
		.next = nullptr,
	};
	gic_frequency_cell = cpu_to_be32(static_cast<u32>(gic_counter_rate));
	device_node *np = of_find_compatible_node(nullptr, nullptr, "mti,gic-timer");
	if (!np)
		pr_err("mti,gic-timer device node not found\n");
	else if (of_update_property(np, &gic_frequency_prop))
		pr_err("error updating gic frequency property\n");
	timer_probe();
}

int init_r4k_clocksource()
{
	if (!mips_hpt_frequency)
		return -ENXIO;

	u32 tens_mhz = mips_hpt_frequency / 10000000;
	count_clocksource.rating = 200 + static_cast<int>(tens_mhz < 99 ? tens_mhz : 99);

	if (rdhwr_count_usable())
		count_clocksource.vdso_clock_mode = VDSO_CLOCKMODE_R4K;
	else
		pr_warn("Not using R4K clocksource in VDSO due to broken RDHWR\n");

	(void)clocksource_register_hz(&count_clocksource, mips_hpt_frequency);	// always 0
	// Count registers of two processors are not guaranteed to agree.
	if (num_possible_cpus() <= 1)
		sched_clock_register(r4k_read_sched_clock, 32, mips_hpt_frequency);
	return 0;
}

void time_init()
{
	plat_time_init();
	r4k_clockevent_init();
	init_r4k_clocksource();
}
