// Counters that many CPUs update often and that are read exactly only rarely.
#pragma once

#include <vorna/gfp.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct percpu_counter {
	raw_spinlock_t lock;	// guards count and the folding of deltas into it
	s64 count;
	s32 *counters;		// per-CPU deltas not yet folded in
};

// The default batch: a CPU folds its delta once it reaches this size.
extern int percpu_counter_batch;

int __percpu_counter_init_many(percpu_counter *fbc, s64 amount, gfp_t gfp, u32 nr_counters);
void percpu_counter_destroy_many(percpu_counter *fbc, u32 nr_counters);
void percpu_counter_set(percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch);
// Folds the running CPU's delta into the shared count.
void percpu_counter_sync(percpu_counter *fbc);
// The exact value: the count plus every CPU's delta.
s64 __percpu_counter_sum(percpu_counter *fbc);

static inline int percpu_counter_init(percpu_counter *fbc, s64 value, gfp_t gfp)
{
	return __percpu_counter_init_many(fbc, value, gfp, 1);
}
static inline void percpu_counter_destroy(percpu_counter *fbc) { percpu_counter_destroy_many(fbc, 1); }
static inline void percpu_counter_add(percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}
static inline void percpu_counter_sub(percpu_counter *fbc, s64 amount) { percpu_counter_add(fbc, -amount); }
// The shared count alone: off by at most the batch times the CPUs.
static inline s64 percpu_counter_read(percpu_counter *fbc)
{
	return *static_cast<volatile s64 *>(&fbc->count);
}
static inline s64 percpu_counter_read_positive(percpu_counter *fbc)
{
	s64 v = percpu_counter_read(fbc);
	return v < 0 ? 0 : v;
}
static inline s64 percpu_counter_sum(percpu_counter *fbc) { return __percpu_counter_sum(fbc); }
static inline s64 percpu_counter_sum_positive(percpu_counter *fbc)
{
	s64 v = __percpu_counter_sum(fbc);
	return v < 0 ? 0 : v;
}
