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
