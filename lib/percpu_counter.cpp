// Per-CPU counters.
#include <vorna/percpu_counter.h>

int percpu_counter_batch = 32;

int __percpu_counter_init_many(percpu_counter *fbc, s64 amount, gfp_t gfp, u32 nr_counters)
{
	// Stand-in: no per-CPU deltas yet; every change goes to the shared count
	// under its lock, so reads are always exact.
	for (u32 i = 0; i < nr_counters; i++) {
		raw_spin_lock_init(&fbc[i].lock);
		fbc[i].count = amount;
		fbc[i].counters = nullptr;
	}
	return 0;
}

void percpu_counter_destroy_many(percpu_counter *fbc, u32 nr_counters)
{
	// Stand-in: no per-CPU deltas yet, so there is no memory to free.
}

void percpu_counter_set(percpu_counter *fbc, s64 amount)
{
	// Stand-in: no per-CPU deltas yet; the shared count is the whole value.
	unsigned long flags;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	fbc->count = amount;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch)
{
	// Stand-in: no per-CPU deltas yet; every change goes to the shared count.
	unsigned long flags;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	fbc->count += amount;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

void percpu_counter_sync(percpu_counter *fbc)
{
	// Stand-in: no per-CPU deltas yet, so there is nothing to fold.
}

s64 __percpu_counter_sum(percpu_counter *fbc)
{
	// Stand-in: no per-CPU deltas yet; the shared count is the whole value.
	unsigned long flags;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	s64 v = fbc->count;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
	return v;
}
