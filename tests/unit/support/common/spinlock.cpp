// Spin locks and reader-writer spin locks for kernel code in unit tests: real
// mutual exclusion between host threads, and a panic on pairing errors (a free
// lock unlocked, a held lock taken again by its holder, a lock released by a
// thread that does not hold it). The kernel's own lock cores are tested on their
// own (tests/unit/kernel/locking) and are not linked here.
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

// A write-held rwlock holds the writer's tag with the top bit set; a read-held
// one the number of readers.
constexpr u32 WRITER = 0x80000000u;

u32 *word(raw_spinlock_t *lock) { return &lock->raw_lock.val; }
u32 *word(rwlock_t *lock) { return &lock->raw_lock.cnts; }

}

long test_locks_held() { return held; }

// The lock word holds a tag of the owning thread, never 0 while held.
void _raw_spin_lock(raw_spinlock_t *lock)
{
	u32 me = self();

	if (__atomic_load_n(word(lock), __ATOMIC_RELAXED) == me)
		panic("spin lock %p taken again by its holder", static_cast<void *>(lock));
	u32 expected = 0;
	while (!__atomic_compare_exchange_n(word(lock), &expected, me, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED))
		expected = 0;
	held++;
}

int _raw_spin_trylock(raw_spinlock_t *lock)
{
	u32 expected = 0;

	if (!__atomic_compare_exchange_n(word(lock), &expected, self(), false, __ATOMIC_ACQUIRE,
					 __ATOMIC_RELAXED))
		return 0;
	held++;
	return 1;
}

void _raw_spin_unlock(raw_spinlock_t *lock)
{
	if (__atomic_load_n(word(lock), __ATOMIC_RELAXED) != self())
		panic("spin lock %p unlocked by a thread that does not hold it", static_cast<void *>(lock));
	held--;
	__atomic_store_n(word(lock), 0u, __ATOMIC_RELEASE);
}

// No soft interrupts in tests: the bottom-half flavour is the plain lock.
void _raw_spin_lock_bh(raw_spinlock_t *lock) { _raw_spin_lock(lock); }
int _raw_spin_trylock_bh(raw_spinlock_t *lock) { return _raw_spin_trylock(lock); }
void _raw_spin_unlock_bh(raw_spinlock_t *lock) { _raw_spin_unlock(lock); }

void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	_raw_spin_lock(lock);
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

void _raw_read_lock(rwlock_t *lock)
{
	u32 c = __atomic_load_n(word(lock), __ATOMIC_RELAXED);

	if (c == (WRITER | self()))
		panic("rwlock %p read-locked by its writer", static_cast<void *>(lock));
	for (;;) {
		if (!(c & WRITER) && __atomic_compare_exchange_n(word(lock), &c, c + 1, false,
								 __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
		c = __atomic_load_n(word(lock), __ATOMIC_RELAXED);
	}
	held++;
}

int _raw_read_trylock(rwlock_t *lock)
{
	u32 c = __atomic_load_n(word(lock), __ATOMIC_RELAXED);

	while (!(c & WRITER))
		if (__atomic_compare_exchange_n(word(lock), &c, c + 1, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			held++;
			return 1;
		}
	return 0;
}

void _raw_read_unlock(rwlock_t *lock)
{
	u32 c = __atomic_load_n(word(lock), __ATOMIC_RELAXED);

	if (c == 0 || (c & WRITER))
		panic("rwlock %p read-unlocked while not read-held", static_cast<void *>(lock));
	held--;
	__atomic_fetch_sub(word(lock), 1u, __ATOMIC_RELEASE);
}

void _raw_write_lock(rwlock_t *lock)
{
	u32 me = WRITER | self();

	if (__atomic_load_n(word(lock), __ATOMIC_RELAXED) == me)
		panic("rwlock %p write-locked again by its writer", static_cast<void *>(lock));
	u32 expected = 0;
	while (!__atomic_compare_exchange_n(word(lock), &expected, me, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED))
		expected = 0;
	held++;
}

void _raw_write_lock_nested(rwlock_t *lock, int subclass) { _raw_write_lock(lock); }

int _raw_write_trylock(rwlock_t *lock)
{
	u32 expected = 0;

	if (!__atomic_compare_exchange_n(word(lock), &expected, WRITER | self(), false,
					 __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return 0;
	held++;
	return 1;
}

void _raw_write_unlock(rwlock_t *lock)
{
	if (__atomic_load_n(word(lock), __ATOMIC_RELAXED) != (WRITER | self()))
		panic("rwlock %p write-unlocked by a thread that does not hold it",
		      static_cast<void *>(lock));
	held--;
	__atomic_store_n(word(lock), 0u, __ATOMIC_RELEASE);
}

void _raw_read_lock_bh(rwlock_t *lock) { _raw_read_lock(lock); }
void _raw_read_unlock_bh(rwlock_t *lock) { _raw_read_unlock(lock); }
void _raw_write_lock_bh(rwlock_t *lock) { _raw_write_lock(lock); }
void _raw_write_unlock_bh(rwlock_t *lock) { _raw_write_unlock(lock); }

void _raw_read_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	_raw_read_lock(lock);
}

void _raw_write_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	_raw_write_lock(lock);
}

unsigned long _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	_raw_read_lock(lock);
	return flags;
}

unsigned long _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	_raw_write_lock(lock);
	return flags;
}

void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_read_unlock(lock);
	local_irq_restore(flags);
}

void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_write_unlock(lock);
	local_irq_restore(flags);
}
