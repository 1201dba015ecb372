// The 1-, 5- and 15-minute load averages of running and uninterruptible tasks.
// Every processor folds its count into load_tasks once per sample period from
// its tick; a processor stopping its tick folds into a side counter instead;
// the time-keeping processor turns the sum into the averages shortly after
// each period's end.
#include "sched.h"

#include <vorna/atomic.h>
#include <vorna/jiffies.h>

unsigned long avenrun[3];
static atomic_t load_tasks;
// The end of the current sample period.
unsigned long calc_load_update;
// Counts folded by processors entering tickless idle: the entry the index's
// low bit names is read at the next computation, the other gathers folds made
// inside the fold window, which belong to the next period.
static atomic_t nohz_load_delta[2];
static unsigned long nohz_load_index;

void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (avenrun[i] + offset) << shift;
}

// The change of this run queue's active count since its last fold.
static long calc_load_fold_active(rq *rq)
{
	long active = static_cast<long>(rq->nr_running) + static_cast<s32>(rq->nr_uninterruptible);
	long delta = 0;

	if (active != rq->load_active) {
		delta = active - rq->load_active;
		rq->load_active = active;
	}
	return delta;
}

unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	// 64-bit products: load * exp passes 32 bits from a load of about 1029 on.
	u64 newload = static_cast<u64>(load) * exp + static_cast<u64>(active) * (LOAD_FIXED_1 - exp);

	if (active >= load)
		newload += LOAD_FIXED_1 - 1;
	return static_cast<unsigned long>(newload >> LOAD_FSHIFT);
}

// x^n in fixed point with frac_bits fraction bits, by squaring.
static unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1ul << frac_bits;

	while (n) {
		if (n & 1) {
			result = result * x + (1ul << (frac_bits - 1));
			result >>= frac_bits;
		}
		n >>= 1;
		if (!n)
			break;
		x = x * x + (1ul << (frac_bits - 1));
		x >>= frac_bits;
	}
	return result;
}

unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, LOAD_FSHIFT, n), active);
}

void calc_global_load_tick(rq *this_rq)
{
	if (time_before(jiffies, this_rq->load_update_due))
		return;
	long delta = calc_load_fold_active(this_rq);
	if (delta)
		atomic_add(static_cast<int>(delta), &load_tasks);
	this_rq->load_update_due += LOAD_FREQ;
}

void calc_load_nohz_start()
{
	long delta = calc_load_fold_active(this_rq());

	if (!delta)
		return;
	// Inside the fold window the count belongs to the next period.
	unsigned long idx = READ_ONCE(nohz_load_index);
	if (!time_before(jiffies, READ_ONCE(calc_load_update)))
		idx++;
	atomic_add(static_cast<int>(delta), &nohz_load_delta[idx & 1]);
}

void calc_load_nohz_stop()
{
	rq *rq = this_rq();

	rq->load_update_due = READ_ONCE(calc_load_update);
	// Woken inside the window: already counted through the side counter.
	if (time_before(jiffies, rq->load_update_due))
		return;
	if (time_before(jiffies, rq->load_update_due + LOAD_FOLD_WINDOW))
		rq->load_update_due += LOAD_FREQ;
}

void calc_global_load()
{
	unsigned long w = READ_ONCE(calc_load_update);

	if (time_before(jiffies, w + LOAD_FOLD_WINDOW))
		return;

	atomic_t *side = &nohz_load_delta[nohz_load_index & 1];
	if (atomic_read(side)) {
		int delta = atomic_xchg(side, 0);
		atomic_add(delta, &load_tasks);
	}
	long tasks = atomic_read(&load_tasks);
	// A transiently negative sum (sleeps and wake-ups counted on different
	// processors) is no task at all.
	unsigned long active = tasks > 0 ? static_cast<unsigned long>(tasks) * LOAD_FIXED_1 : 0;

	avenrun[0] = calc_load(avenrun[0], LOAD_EXP_1, active);
	avenrun[1] = calc_load(avenrun[1], LOAD_EXP_5, active);
	avenrun[2] = calc_load(avenrun[2], LOAD_EXP_15, active);
	w += LOAD_FREQ;

	// Periods missed while every processor slept without its tick.
	unsigned long now = jiffies;
	if (!time_before(now, w + LOAD_FOLD_WINDOW)) {
		unsigned int n = static_cast<unsigned int>(1 + (now - w - LOAD_FOLD_WINDOW) / LOAD_FREQ);

		avenrun[0] = calc_load_n(avenrun[0], LOAD_EXP_1, active, n);
		avenrun[1] = calc_load_n(avenrun[1], LOAD_EXP_5, active, n);
		avenrun[2] = calc_load_n(avenrun[2], LOAD_EXP_15, active, n);
		w += n * LOAD_FREQ;
	}
	WRITE_ONCE(calc_load_update, w);
	// The index moves after the new period end: a processor that sees the new
	// index also sees the new end.
	smp_wmb();
	WRITE_ONCE(nohz_load_index, nohz_load_index + 1);
}
