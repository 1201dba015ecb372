// A count guarded by its own spin lock, for objects whose last reference must
// be dropped under that lock; a negative count marks the object dead. Also the
// decrement-and-lock helpers for atomic counters.
#pragma once

#include <vorna/atomic.h>
#include <vorna/spinlock.h>

struct lockref {
	spinlock_t lock;
	int count;
};

void lockref_get(lockref *lockref);
bool lockref_get_not_zero(lockref *lockref);
bool lockref_get_not_dead(lockref *lockref);
int lockref_put_return(lockref *lockref);
bool lockref_put_or_lock(lockref *lockref);
void lockref_mark_dead(lockref *lockref);

// Decrement; return 1 with the lock held when the counter reached 0, else 0.
int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock);
int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags);
int _atomic_dec_and_raw_lock(atomic_t *atomic, raw_spinlock_t *lock);
int _atomic_dec_and_raw_lock_irqsave(atomic_t *atomic, raw_spinlock_t *lock, unsigned long *flags);
