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
	.name = "MIPS",
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};
