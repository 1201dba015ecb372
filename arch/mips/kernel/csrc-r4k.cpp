// The CP0 Count register as a clock source and scheduler clock.
#include <arch/mipsregs.h>
#include <arch/time.h>
#include <vorna/clocksource.h>

u64 c0_hpt_read(clocksource *)
{
	return read_c0_count();
}

u64 r4k_read_sched_clock()
{
	return read_c0_count();
}

// Rating and the user-mode read permission are filled in at registration.
clocksource count_clocksource = {
	.read = c0_hpt_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = 0,
	.shift = 0,
	.max_idle_ns = 0,
	.maxadj = 0,
	.uncertainty_margin = 0,
	.max_cycles = 0,
	.max_raw_delta = 0,
	.name = "MIPS",
	.list = {},
	.freq_khz = 0,
	.rating = 0,
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.base = nullptr,
	.enable = nullptr,
	.disable = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.mark_unstable = nullptr,
	.tick_stable = nullptr,
	.wd_list = {},
	.cs_last = 0,
	.wd_last = 0,
	.owner = nullptr,
};
