// Processor timers: the CP0 Count/Compare pair as clock-event device and clock
// source, and the board's time set-up that measures their rate.
#pragma once

#include <vorna/types.h>

struct clocksource;

// Count register rate in Hz; 0 when there is no usable counter.
extern unsigned int mips_hpt_frequency;

// The board's interrupt number of the CP0 timer.
int get_c0_compare_int();

// Per processor, as it starts: 0, or -ENXIO without a working Compare interrupt.
int r4k_clockevent_init();
int c0_compare_int_usable();

// The Count register as a clock source.
extern clocksource count_clocksource;
u64 c0_hpt_read(clocksource *cs);
u64 r4k_read_sched_clock();

// The GIC counter's rate in Hz, measured at boot; 0 without a GIC.
extern u64 gic_counter_rate;

// Board time set-up, from time_init.
void plat_time_init();
int init_r4k_clocksource();

// The i8253 of the board's south bridge, as tick source at boot.
void setup_pit_timer();
int init_pit_clocksource();

// Inserts a sample into an ascending list of n entries that keeps the n
// smallest; whatever passes the end falls off.
static inline void r4k_insert_sorted(u32 *list, unsigned int n, u32 sample)
{
	for (unsigned int i = 0; i < n; i++) {
		if (sample < list[i]) {
			for (unsigned int j = n - 1; j > i; j--)
				list[j] = list[j - 1];
			list[i] = sample;
			return;
		}
	}
}

// The minimum programming delta, in counts, from five passes of five samples
// of the cost of writing Compare: twice the third smallest of the passes'
// 75th percentiles, at least 0x300.
static inline u32 r4k_min_delta(const u32 samples[5][5])
{
	u32 passes[3] = {~0u, ~0u, ~0u};

	for (unsigned int p = 0; p < 5; p++) {
		u32 list[4] = {~0u, ~0u, ~0u, ~0u};
		for (unsigned int i = 0; i < 5; i++)
			r4k_insert_sorted(list, 4, samples[p][i]);
		r4k_insert_sorted(passes, 3, list[3]);
	}
	u32 min_delta = 2 * passes[2];
	return min_delta < 0x300 ? 0x300 : min_delta;
}
