// Spin lock entry points.
#include <arch/irqflags.h>
#include <vorna/compiler.h>
#include <vorna/spinlock.h>

void _raw_spin_lock(raw_spinlock_t *lock)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	while (__atomic_exchange_n(&lock->locked, 1u, __ATOMIC_ACQUIRE)) {
		while (READ_ONCE(lock->locked))
			barrier();
	}
}

int _raw_spin_trylock(raw_spinlock_t *lock)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	return !__atomic_exchange_n(&lock->locked, 1u, __ATOMIC_ACQUIRE);
}

void _raw_spin_unlock(raw_spinlock_t *lock)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	__atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}

void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	// Stand-in: no soft interrupts yet, so there are no bottom halves to hold off.
	_raw_spin_lock(lock);
}

void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	// Stand-in: no soft interrupts yet, so there are no bottom halves to hold off.
	_raw_spin_unlock(lock);
}

void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	local_irq_disable();
	_raw_spin_lock(lock);
}

void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	_raw_spin_unlock(lock);
	local_irq_enable();
}

unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	unsigned long flags;

	local_irq_save(flags);
	_raw_spin_lock(lock);
	return flags;
}

void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	// Stand-in: a plain test-and-set lock until the queued spin lock exists.
	_raw_spin_unlock(lock);
	local_irq_restore(flags);
}

void _raw_read_lock(rwlock_t *lock)
{
	// Stand-in: a plain reader count until the queued reader-writer lock exists;
	// a waiting writer does not hold new readers off.
	s32 c = __atomic_load_n(&lock->cnt, __ATOMIC_RELAXED);

	for (;;) {
		if (c >= 0 && __atomic_compare_exchange_n(&lock->cnt, &c, c + 1, false,
							  __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
		barrier();
		c = __atomic_load_n(&lock->cnt, __ATOMIC_RELAXED);
	}
}

void _raw_read_unlock(rwlock_t *lock)
{
	// Stand-in: a plain reader count until the queued reader-writer lock exists.
	__atomic_fetch_sub(&lock->cnt, 1, __ATOMIC_RELEASE);
}

void _raw_write_lock(rwlock_t *lock)
{
	// Stand-in: a plain reader count until the queued reader-writer lock exists.
	s32 expected = 0;

	while (!__atomic_compare_exchange_n(&lock->cnt, &expected, -1, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED)) {
		barrier();
		expected = 0;
	}
}

void _raw_write_unlock(rwlock_t *lock)
{
	// Stand-in: a plain reader count until the queued reader-writer lock exists.
	__atomic_store_n(&lock->cnt, 0, __ATOMIC_RELEASE);
}
