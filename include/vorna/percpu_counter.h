// Counters that many CPUs update often and that are read exactly only rarely:
// each CPU gathers changes in a small delta of its own and folds it into the
// shared 64-bit count once it reaches a batch.
#pragma once

#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/percpu.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct lock_class_key;

struct percpu_counter {
	raw_spinlock_t lock;	// guards count and the folding of deltas into it
	s64 count;
	s32 __percpu *counters;	// per-CPU deltas not yet folded in; null when not set up
	// Changes with every write of count (under lock), so that a reader without
	// the lock never takes the halves of two different values on this 32-bit
	// processor.
	seqcount_t count_seq;
};

// The default batch: a CPU folds its delta once it reaches this size.
extern int percpu_counter_batch;

// Sets up nr_counters counters at amount, their deltas in one per-CPU block;
// 0 or -ENOMEM. The key names the locks' class.
[[nodiscard]] int __percpu_counter_init_many(percpu_counter *fbc, s64 amount, gfp_t gfp, u32 nr_counters,
					     lock_class_key *key);
// Frees the deltas of counters set up together, once.
void percpu_counter_destroy_many(percpu_counter *fbc, u32 nr_counters);
void percpu_counter_set(percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch);
// Folds the running CPU's delta into the shared count.
void percpu_counter_sync(percpu_counter *fbc);
// The exact value: the count plus every online or dying CPU's delta.
s64 __percpu_counter_sum(percpu_counter *fbc);
// -1, 0 or 1 as the value is below, at or above rhs; sums only when the shared
// count is too close to rhs to tell.
int __percpu_counter_compare(percpu_counter *fbc, s64 rhs, s32 batch);
// Adds amount only when the exact value stays at or below limit (amount > 0)
// or at or above it (amount < 0); whether it added.
bool __percpu_counter_limited_add(percpu_counter *fbc, s64 limit, s64 amount, s32 batch);

[[nodiscard]] static inline int percpu_counter_init(percpu_counter *fbc, s64 value, gfp_t gfp)
{
	return __percpu_counter_init_many(fbc, value, gfp, 1, nullptr);
}
static inline void percpu_counter_destroy(percpu_counter *fbc) { percpu_counter_destroy_many(fbc, 1); }
static inline void percpu_counter_add(percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}
static inline void percpu_counter_sub(percpu_counter *fbc, s64 amount) { percpu_counter_add(fbc, -amount); }
static inline void percpu_counter_inc(percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
static inline void percpu_counter_dec(percpu_counter *fbc) { percpu_counter_add(fbc, -1); }

// The shared count alone, without the lock: off by at most the batch times the
// online CPUs, but never torn.
static inline s64 percpu_counter_read(percpu_counter *fbc)
{
	return read_seqcount_stable(&fbc->count_seq, [fbc] { return READ_ONCE(fbc->count); });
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
static inline int percpu_counter_compare(percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}
static inline bool percpu_counter_limited_add(percpu_counter *fbc, s64 limit, s64 amount)
{
	return __percpu_counter_limited_add(fbc, limit, amount, percpu_counter_batch);
}
