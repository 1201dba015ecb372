// Lock-protected reference counts. Every operation takes the lock: there is no
// lock-free path, so the lock-free put always reports failure.
#include <vorna/lockref.h>
#include <vorna/panic.h>

void lockref_get(lockref *lockref)
{
	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}

bool lockref_get_not_zero(lockref *lockref)
{
	bool taken = false;

	spin_lock(&lockref->lock);
	if (lockref->count > 0) {
		lockref->count++;
		taken = true;
	}
	spin_unlock(&lockref->lock);
	return taken;
}

bool lockref_get_not_dead(lockref *lockref)
{
	bool taken = false;

	spin_lock(&lockref->lock);
	if (lockref->count >= 0) {
		lockref->count++;
		taken = true;
	}
	spin_unlock(&lockref->lock);
	return taken;
}

// Tells the caller to fall back to the locked path.
int lockref_put_return(lockref *lockref)
{
	return -1;
}

// False leaves the lock held, so that the caller can finish the last release
// without taking it again.
bool lockref_put_or_lock(lockref *lockref)
{
	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return false;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return true;
}

void lockref_mark_dead(lockref *lockref)
{
	if (unlikely(!spin_is_locked(&lockref->lock)))
		panic("lockref_mark_dead: lock not held");
	lockref->count = -128;
}

// Counters that are not 1 drop without the lock; the final decrement happens
// under it, so a lookup under the same lock never revives a dying object.
static bool dec_unless_one(atomic_t *atomic)
{
	return atomic_fetch_add_unless(atomic, -1, 1) != 1;
}

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	if (dec_unless_one(atomic))
		return 0;

	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	if (dec_unless_one(atomic))
		return 0;

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}

int _atomic_dec_and_raw_lock(atomic_t *atomic, raw_spinlock_t *lock)
{
	if (dec_unless_one(atomic))
		return 0;

	raw_spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	raw_spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_raw_lock_irqsave(atomic_t *atomic, raw_spinlock_t *lock, unsigned long *flags)
{
	if (dec_unless_one(atomic))
		return 0;

	raw_spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	raw_spin_unlock_irqrestore(lock, *flags);
	return 0;
}
