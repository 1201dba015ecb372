// The tick-based clock source: one count per jiffy, always available.
#include <vorna/clocksource.h>
#include <vorna/jiffies.h>
#include <vorna/math64.h>

u64 jiffies_read(clocksource *)
{
	return static_cast<u32>(jiffies);
}

namespace {

// One tick of 10 ms per count; a shift of 8 leaves room for NTP to steer mult.
constexpr u32 JIFFIES_SHIFT = 8;

constinit clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = TICK_NSEC << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.max_cycles = 10,
	.name = "jiffies",
	.rating = 1,
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
};

bool jiffies_registered;
clocksource refined_jiffies;

}

clocksource *clocksource_default_clock()
{
	if (!jiffies_registered) {
		jiffies_registered = true;
		(void)__clocksource_register_scale(&clocksource_jiffies, 1, 0);	// always 0
	}
	return &clocksource_jiffies;
}

// A jiffies clock whose mult follows the true tick rate of a tick device that
// cannot hit 100 Hz exactly.
int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = static_cast<u64>(cycles_per_second) << 8;
	shift_hz += cycles_per_tick / 2;
	shift_hz = div_u64(shift_hz, static_cast<u32>(cycles_per_tick));
	nsec_per_tick = static_cast<u64>(NSEC_PER_SEC) << 8;
	nsec_per_tick += static_cast<u32>(shift_hz) / 2;
	nsec_per_tick = div_u64(nsec_per_tick, static_cast<u32>(shift_hz));

	refined_jiffies.mult = static_cast<u32>(nsec_per_tick << JIFFIES_SHIFT);
	return __clocksource_register_scale(&refined_jiffies, 1, 0);
}
