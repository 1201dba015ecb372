// Clock sources: free-running counters the timekeeper reads, ranked by rating.
#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

struct module;

constexpr unsigned int CLOCK_SOURCE_IS_CONTINUOUS = 0x01;
constexpr unsigned int CLOCK_SOURCE_MUST_VERIFY = 0x02;
constexpr unsigned int CLOCK_SOURCE_WATCHDOG = 0x10;
constexpr unsigned int CLOCK_SOURCE_VALID_FOR_HRES = 0x20;
constexpr unsigned int CLOCK_SOURCE_UNSTABLE = 0x40;
constexpr unsigned int CLOCK_SOURCE_SUSPEND_NONSTOP = 0x80;
constexpr unsigned int CLOCK_SOURCE_RESELECT = 0x100;
constexpr unsigned int CLOCK_SOURCE_VERIFY_PERCPU = 0x200;

constexpr int CSID_GENERIC = 0;
constexpr int CSID_MAX = 6;
constexpr int VDSO_CLOCKMODE_NONE = 0;
constexpr int VDSO_CLOCKMODE_MAX = 2;

constexpr unsigned int CS_NAME_LEN = 32;
// The largest NTP adjustment of mult, in percent.
constexpr unsigned int MAX_CLOCKSOURCE_ADJ_PERCENT = 11;
constexpr u32 WATCHDOG_MAX_SKEW = 100000;	// ns, the unit of the watchdog's skew limit
constexpr u32 CLOCKSOURCE_UNCERTAINTY_DEFAULT = 31250000;	// ns

// The hardware clock a clock source derives from:
// cs cycles = base cycles * numerator / denominator + offset.
struct clocksource_base {
	int id;
	u32 freq_khz;
	u64 offset;
	u32 numerator;
	u32 denominator;
};

struct clocksource {
	u64 (*read)(clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 maxadj;
	u32 uncertainty_margin;
	u64 max_cycles;
	u64 max_raw_delta;	// larger deltas mean the counter went backwards
	const char *name;
	list_head list;
	u32 freq_khz;
	int rating;
	int id;
	int vdso_clock_mode;
	unsigned long flags;
	clocksource_base *base;
	int (*enable)(clocksource *cs);
	void (*disable)(clocksource *cs);
	void (*suspend)(clocksource *cs);
	void (*resume)(clocksource *cs);
	void (*mark_unstable)(clocksource *cs);
	void (*tick_stable)(clocksource *cs);
	list_head wd_list;
	u64 cs_last;
	u64 wd_last;
	module *owner;
};

constexpr u64 CLOCKSOURCE_MASK(unsigned int bits)
{
	return bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
}

static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return static_cast<s64>((cycles * mult) >> shift);
}

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles);

[[nodiscard]] int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(clocksource *cs, u32 scale, u32 freq);
int clocksource_unregister(clocksource *cs);

[[nodiscard]] static inline int clocksource_register_hz(clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}

[[nodiscard]] static inline int clocksource_register_khz(clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

static inline void __clocksource_update_freq_hz(clocksource *cs, u32 hz)
{
	__clocksource_update_freq_scale(cs, 1, hz);
}

// The tick-based clock source that exists from boot.
clocksource *clocksource_default_clock();
[[nodiscard]] int register_refined_jiffies(long cycles_per_second);
u64 jiffies_read(clocksource *cs);

// Boot: selection does nothing until this has run.
int clocksource_done_booting();

// Watchdog (the clock-source checks across clocks).
void clocksource_select_watchdog(bool fallback);
// A driver learnt that its counter no longer keeps time: the core replaces it.
void clocksource_mark_unstable(clocksource *cs);
