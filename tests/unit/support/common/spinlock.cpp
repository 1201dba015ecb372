// Spin locks for kernel code in unit tests: real mutual exclusion between host
// threads, and a panic on pairing errors (a free lock unlocked, a held lock
// taken again by its holder).
#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/panic.h>
#include <vorna/spinlock.h>

namespace {

#ifdef VORNA_HOSTED
thread_local char thread_marker;
thread_local long held;
u32 self() { return static_cast<u32>(reinterpret_cast<uintptr_t>(&thread_marker) >> 4) | 1; }
#else
long held;
u32 self() { return 1; }
#endif

}

long test_locks_held() { return held; }

// The lock word holds a tag of the owning thread, never 0 while held.
void _raw_spin_lock(raw_spinlock_t *lock)
{
	u32 me = self();

	if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) == me)
		panic("spin lock %p taken again by its holder", static_cast<void *>(lock));
	u32 expected = 0;
	while (!__atomic_compare_exchange_n(&lock->locked, &expected, me, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED))
		expected = 0;
	held++;
}

int _raw_spin_trylock(raw_spinlock_t *lock)
{
	u32 expected = 0;

	if (!__atomic_compare_exchange_n(&lock->locked, &expected, self(), false, __ATOMIC_ACQUIRE,
					 __ATOMIC_RELAXED))
		return 0;
	held++;
	return 1;
}

void _raw_spin_unlock(raw_spinlock_t *lock)
{
	if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != self())
		panic("spin lock %p unlocked by a thread that does not hold it", static_cast<void *>(lock));
	held--;
	__atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}

// No soft interrupts in tests: the bottom-half flavour is the plain lock.
void _raw_spin_lock_bh(raw_spinlock_t *lock) { _raw_spin_lock(lock); }
void _raw_spin_unlock_bh(raw_spinlock_t *lock) { _raw_spin_unlock(lock); }

void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	_raw_spin_lock(lock);
}

void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	_raw_spin_unlock(lock);
	local_irq_enable();
}

unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	_raw_spin_lock(lock);
	return flags;
}

void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock(lock);
	local_irq_restore(flags);
}
