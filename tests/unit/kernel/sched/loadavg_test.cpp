// The load average: one period's decay, n periods at once against n single
// steps, the global computation with its catch-up after missed periods, the
// side counter of tickless processors and a negative sum counted as none.
#include <gtest/gtest.h>

#include "kernel/sched/sched.h"

volatile unsigned long jiffies;
DEFINE_PER_CPU(rq, runqueues);

namespace {

constexpr unsigned long EXPS[3] = { LOAD_EXP_1, LOAD_EXP_5, LOAD_EXP_15 };
constexpr unsigned long STARTS[] = { 0, 2048, 7777, 50000 };
constexpr unsigned long KS[] = { 1, 2, 7, 40 };
constexpr unsigned long XS[] = { 0, 250, 500 };

long bits(unsigned int n) { return n ? 32 - __builtin_clz(n) : 0; }

// Starts from no load: this run queue takes its share back out of the global
// sum and both side counters are drained.
void reset(unsigned long now)
{
	rq *r = this_rq();
	r->nr_running = 0;
	r->nr_uninterruptible = 0;
	jiffies = r->load_update_due;
	calc_global_load_tick(r);
	for (int i = 0; i < 2; i++) {
		jiffies = calc_load_update + LOAD_FOLD_WINDOW;
		calc_global_load();
	}
	jiffies = now;
	avenrun[0] = avenrun[1] = avenrun[2] = 0;
	*this_rq() = rq{};
	calc_load_update = now + LOAD_FREQ;
	this_rq()->load_update_due = calc_load_update;
}

TEST(loadavg, one_period_decays_by_the_constants)
{
	// From 1.0 with nothing active: old * e / 2048, no rounding up.
	EXPECT_EQ(calc_load(2048, LOAD_EXP_1, 0), 1884u);
	EXPECT_EQ(calc_load(2048, LOAD_EXP_5, 0), 2014u);
	EXPECT_EQ(calc_load(2048, LOAD_EXP_15, 0), 2037u);
	// Rising rounds up: from 0 towards one task.
	EXPECT_EQ(calc_load(0, LOAD_EXP_1, 2048), (2048u * (2048 - 1884) + 2047) >> 11);
	// Never beyond the active count while rising towards it.
	unsigned long l = 0;
	for (int i = 0; i < 1000; i++)
		l = calc_load(l, LOAD_EXP_1, 2048);
	EXPECT_EQ(l, 2048u);
}

TEST(loadavg, large_loads_do_not_wrap)
{
	// 5000 tasks: 5000 * 2048 * 1884 passes 32 bits.
	unsigned long load = 5000 * LOAD_FIXED_1;
	u64 want = (static_cast<u64>(load) * LOAD_EXP_1) >> 11;
	EXPECT_EQ(calc_load(load, LOAD_EXP_1, 0), want);
	EXPECT_EQ(calc_load(load, LOAD_EXP_15, load), load);
	// Small loads are as before.
	EXPECT_EQ(calc_load(1000, LOAD_EXP_5, 3000), (1000u * 2014 + 3000u * 34 + 2047) >> 11);
}

TEST(loadavg, n_periods_at_once_match_n_single_steps)
{
	for (unsigned long e : EXPS) {
		for (unsigned int n = 1; n <= 64; n++) {
			for (unsigned long start : STARTS) {
				unsigned long step = start;
				for (unsigned int i = 0; i < n; i++)
					step = calc_load(step, e, 0);
				unsigned long once = calc_load_n(start, e, 0, n);
				// The power is rounded once per squaring, the steps once each.
				long diff = static_cast<long>(once) - static_cast<long>(step);
				ASSERT_LE(diff < 0 ? -diff : diff, static_cast<long>(start * (bits(n) + 1) / 2048 + n / 2 + 2))
					<< e << " " << n << " " << start;
			}
		}
		EXPECT_EQ(calc_load_n(2048, e, 0, 1), calc_load(2048, e, 0));
		EXPECT_EQ(calc_load_n(2048, e, 2048, 0), 2048u);
	}
}

TEST(loadavg, one_running_task_approaches_one_then_decays)
{
	reset(1000);
	this_rq()->nr_running = 1;
	unsigned long prev = 0;
	for (int period = 0; period < 200; period++) {
		jiffies = calc_load_update;
		calc_global_load_tick(this_rq());
		jiffies = jiffies + LOAD_FOLD_WINDOW;
		calc_global_load();
		ASSERT_LE(avenrun[0], 2048u);
		ASSERT_GE(avenrun[0], prev);
		prev = avenrun[0];
	}
	EXPECT_EQ(avenrun[0], 2048u);
	this_rq()->nr_running = 0;
	jiffies = calc_load_update;
	calc_global_load_tick(this_rq());
	jiffies = jiffies + LOAD_FOLD_WINDOW;
	calc_global_load();
	EXPECT_EQ(avenrun[0], 1884u);
}

TEST(loadavg, computation_waits_for_the_fold_window)
{
	reset(0);
	this_rq()->nr_running = 3;
	jiffies = calc_load_update;
	calc_global_load_tick(this_rq());
	// A second tick in the same period folds nothing more.
	calc_global_load_tick(this_rq());
	jiffies = jiffies + LOAD_FOLD_WINDOW - 1;
	calc_global_load();
	EXPECT_EQ(avenrun[0], 0u);
	jiffies = jiffies + 1;
	unsigned long w = calc_load_update;
	calc_global_load();
	EXPECT_EQ(avenrun[0], calc_load(0, LOAD_EXP_1, 3 * 2048));
	EXPECT_EQ(calc_load_update, w + LOAD_FREQ);
}

TEST(loadavg, catch_up_after_missed_periods)
{
	for (unsigned long k : KS) {
		for (unsigned long x : XS) {
			reset(0);
			avenrun[0] = avenrun[1] = avenrun[2] = 4096;
			unsigned long w = calc_load_update;
			jiffies = w + LOAD_FOLD_WINDOW + k * LOAD_FREQ + x;
			calc_global_load();
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(avenrun[i], calc_load_n(calc_load(4096, EXPS[i], 0), EXPS[i], 0,
								  static_cast<unsigned int>(k)))
					<< k << " " << x;
			EXPECT_EQ(calc_load_update, w + (k + 1) * LOAD_FREQ) << k << " " << x;
		}
	}
}

TEST(loadavg, negative_sum_counts_as_no_task)
{
	reset(0);
	avenrun[0] = 2048;
	// Two tasks slept uninterruptibly elsewhere and were woken here.
	this_rq()->nr_uninterruptible = static_cast<u32>(-2);
	jiffies = calc_load_update;
	calc_global_load_tick(this_rq());
	jiffies = jiffies + LOAD_FOLD_WINDOW;
	calc_global_load();
	EXPECT_EQ(avenrun[0], 1884u);
	// The sum stays negative until its partner folds: later periods decay too.
	jiffies = calc_load_update + LOAD_FOLD_WINDOW;
	calc_global_load();
	EXPECT_EQ(avenrun[0], calc_load(1884, LOAD_EXP_1, 0));
}

TEST(loadavg, tickless_fold_goes_to_the_side_counter)
{
	reset(0);
	// Two tasks counted, then the processor idles without its tick before the
	// period ends: its drop to 0 reaches the computation through the side counter.
	this_rq()->nr_running = 2;
	jiffies = calc_load_update;
	calc_global_load_tick(this_rq());
	jiffies = jiffies + LOAD_FOLD_WINDOW;
	calc_global_load();
	unsigned long after_first = avenrun[0];
	EXPECT_EQ(after_first, calc_load(0, LOAD_EXP_1, 2 * 2048));

	jiffies = calc_load_update - 100;
	this_rq()->nr_running = 0;
	calc_load_nohz_start();
	jiffies = calc_load_update + LOAD_FOLD_WINDOW;
	calc_global_load();
	EXPECT_EQ(avenrun[0], calc_load(after_first, LOAD_EXP_1, 0));

	// Entering idle inside the window: the count belongs to the next period.
	this_rq()->nr_running = 1;
	this_rq()->load_active = 0;
	jiffies = calc_load_update;
	calc_global_load_tick(this_rq());
	this_rq()->nr_running = 0;
	jiffies = calc_load_update + 2;
	calc_load_nohz_start();
	jiffies = calc_load_update + LOAD_FOLD_WINDOW;
	unsigned long before = avenrun[0];
	calc_global_load();
	EXPECT_EQ(avenrun[0], calc_load(before, LOAD_EXP_1, 2048));
	before = avenrun[0];
	jiffies = calc_load_update + LOAD_FOLD_WINDOW;
	calc_global_load();
	EXPECT_EQ(avenrun[0], calc_load(before, LOAD_EXP_1, 0));

	// Waking inside the window skips the fold already made for this period.
	jiffies = calc_load_update + 3;
	calc_load_nohz_stop();
	EXPECT_EQ(this_rq()->load_update_due, calc_load_update + LOAD_FREQ);
	jiffies = calc_load_update - 3;
	calc_load_nohz_stop();
	EXPECT_EQ(this_rq()->load_update_due, calc_load_update);
}

TEST(loadavg, get_avenrun_offsets_and_shifts)
{
	avenrun[0] = 2048;
	avenrun[1] = 100;
	avenrun[2] = 0;
	unsigned long out[3];
	get_avenrun(out, 10, 0);
	EXPECT_EQ(out[0], 2058u);
	EXPECT_EQ(out[1], 110u);
	EXPECT_EQ(out[2], 10u);
	get_avenrun(out, 0, 5);
	EXPECT_EQ(out[0], 2048u << 5);
}

}
