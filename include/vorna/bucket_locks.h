// Spin-lock arrays for hash tables: bucket i is guarded by lock (i & mask), so
// the number of locks scales with the processors rather than the buckets.
#pragma once

#include <vorna/gfp.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct lock_class_key;

// max_size and cpu_mult are powers of two (cpu_mult 0: max_size locks whatever
// the processor count), so that size - 1 is a mask. 0 or -ENOMEM.
[[nodiscard]] int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name, lock_class_key *key);
void free_bucket_spinlocks(spinlock_t *locks);

#define alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp) \
	__alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp, #locks, nullptr)
