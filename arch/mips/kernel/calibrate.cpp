// Loops per jiffy for the busy-wait delays, measured against the tick or taken
// from "lpj=".
#include <arch/cpu-info.h>
#include <arch/processor.h>
#include <arch/smp.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

unsigned long loops_per_jiffy;
// Set by a timer driver that knows the loop rate from its frequency; none here.
unsigned long lpj_fine;

namespace {

bool printed;

// Bits of precision of the binary search.
constexpr unsigned int LPS_PREC = 8;

void wait_tick_edge()
{
	unsigned long ticks = jiffies;

	while (ticks == jiffies)
		cpu_relax();
}

unsigned long calibrate_delay_converge()
{
	unsigned long trials = 0, band = 0, trial_in_band = 0;
	unsigned long lpj, ticks, loopadd, loopadd_base, chop_limit;

	// Coarse search, in bands of growing size, for the loops of one jiffy.
	wait_tick_edge();
	ticks = jiffies;
	do {
		if (++trial_in_band == (1ul << band)) {
			++band;
			trial_in_band = 0;
		}
		__delay(4096 * band);
		trials += band;
	} while (ticks == jiffies);
	trials -= band;
	loopadd_base = 4096 * band;
	lpj = 4096 * trials;

	for (;;) {
		unsigned long lpj_base = lpj;

		loopadd = loopadd_base;
		chop_limit = lpj >> LPS_PREC;
		while (loopadd > chop_limit) {
			lpj += loopadd;
			wait_tick_edge();
			ticks = jiffies;
			__delay(lpj);
			if (jiffies != ticks)	// longer than a tick: too many
				lpj -= loopadd;
			loopadd >>= 1;
		}
		// Every step was accepted: the start was far too low, so go again
		// from here with a larger step.
		if (lpj + 2 * loopadd != lpj_base + 2 * loopadd_base)
			return lpj;
		loopadd_base <<= 2;
	}
}

}

// The VPEs of one core run at its one clock, so a secondary VPE takes the
// count its boot sibling measured rather than watching jiffies: those stand
// still while the boot processor waits for it with its tick stopped.
unsigned long calibrate_delay_is_known()
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	if (cpu && cpus_are_siblings(0, cpu))
		return cpu_data[0].delay_loops;
	return 0;
}

void calibration_delay_done() {}

void calibrate_delay()
{
	unsigned long lpj;

	if (current_cpu_data.delay_loops) {
		lpj = current_cpu_data.delay_loops;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (lpj_preset) {
		lpj = lpj_preset;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		lpj = lpj_fine;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
		;
	} else {
		if (!printed)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	}

	current_cpu_data.delay_loops = static_cast<u32>(lpj);
	if (!printed)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);

	loops_per_jiffy = lpj;
	printed = true;
	calibration_delay_done();
}
