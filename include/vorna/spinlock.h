// Spin locks and reader-writer spin locks: short critical sections that never
// sleep. Taking one never changes the preemption count for the lock itself; the
// _bh forms hold off bottom halves, the _irq and _irqsave forms local interrupts.
#pragma once

#include <arch/irqflags.h>
#include <vorna/compiler.h>
#include <vorna/qrwlock.h>
#include <vorna/qspinlock.h>
#include <vorna/types.h>

// Every lock entry point and slow path lives in one text range, so that a wait
// channel can look past them (in_lock_functions).
#define __lockfunc __section(".spinlock.text")

struct raw_spinlock_t {
	qspinlock raw_lock;
};

struct spinlock_t {
	raw_spinlock_t rlock;
};

#define __RAW_SPIN_LOCK_UNLOCKED { { { 0 } } }
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED
#define DEFINE_SPINLOCK(x) spinlock_t x = { __RAW_SPIN_LOCK_UNLOCKED }

// Reader-writer spin locks: many readers or one writer.
struct rwlock_t {
	qrwlock raw_lock;
};

#define __RW_LOCK_UNLOCKED(name) { { { 0 }, { { 0 } } } }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

// True when addr lies in the lock text range.
bool in_lock_functions(unsigned long addr);

void _raw_spin_lock(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);

void _raw_read_lock(rwlock_t *lock);
void _raw_read_lock_irq(rwlock_t *lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock);
void _raw_read_lock_bh(rwlock_t *lock);
int _raw_read_trylock(rwlock_t *lock);
void _raw_read_unlock_bh(rwlock_t *lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass);
void _raw_write_lock_irq(rwlock_t *lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock);
void _raw_write_lock_bh(rwlock_t *lock);
int _raw_write_trylock(rwlock_t *lock);
void _raw_write_unlock_bh(rwlock_t *lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags);

#ifdef __KERNEL__
// The plain releases are a barrier and one store, and the plain try-lock one
// compare-and-swap that never waits: they are expanded in place.
static __always_inline int _raw_spin_trylock(raw_spinlock_t *lock)
{
	return queued_spin_trylock(&lock->raw_lock);
}
static __always_inline void _raw_spin_unlock(raw_spinlock_t *lock)
{
	queued_spin_unlock(&lock->raw_lock);
}
static __always_inline void _raw_read_unlock(rwlock_t *lock) { queued_read_unlock(&lock->raw_lock); }
static __always_inline void _raw_write_unlock(rwlock_t *lock) { queued_write_unlock(&lock->raw_lock); }
#else
// Kernel code in host and target test programs takes and releases out of line,
// where the test support's locks check pairing.
int _raw_spin_trylock(raw_spinlock_t *lock);
void _raw_spin_unlock(raw_spinlock_t *lock);
void _raw_read_unlock(rwlock_t *lock);
void _raw_write_unlock(rwlock_t *lock);
#endif

static inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->raw_lock.val = 0; }
static inline bool raw_spin_is_locked(raw_spinlock_t *lock)
{
	return queued_spin_is_locked(&lock->raw_lock);
}
static inline void raw_spin_lock(raw_spinlock_t *lock) { _raw_spin_lock(lock); }
static inline int raw_spin_trylock(raw_spinlock_t *lock) { return _raw_spin_trylock(lock); }
static inline void raw_spin_unlock(raw_spinlock_t *lock) { _raw_spin_unlock(lock); }
static inline void raw_spin_lock_bh(raw_spinlock_t *lock) { _raw_spin_lock_bh(lock); }
static inline void raw_spin_unlock_bh(raw_spinlock_t *lock) { _raw_spin_unlock_bh(lock); }
static inline void raw_spin_lock_irq(raw_spinlock_t *lock) { _raw_spin_lock_irq(lock); }
static inline void raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	_raw_spin_unlock(lock);
	local_irq_enable();
}
#define raw_spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(lock))
#define raw_spin_unlock_irqrestore(lock, flags) _raw_spin_unlock_irqrestore(lock, flags)

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static inline bool spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static inline void spin_lock(spinlock_t *lock) { _raw_spin_lock(&lock->rlock); }
static inline int spin_trylock(spinlock_t *lock) { return _raw_spin_trylock(&lock->rlock); }
static inline int spin_trylock_bh(spinlock_t *lock) { return _raw_spin_trylock_bh(&lock->rlock); }
static inline void spin_unlock(spinlock_t *lock) { _raw_spin_unlock(&lock->rlock); }
static inline void spin_lock_bh(spinlock_t *lock) { _raw_spin_lock_bh(&lock->rlock); }
static inline void spin_unlock_bh(spinlock_t *lock) { _raw_spin_unlock_bh(&lock->rlock); }
static inline void spin_lock_irq(spinlock_t *lock) { _raw_spin_lock_irq(&lock->rlock); }
static inline void spin_unlock_irq(spinlock_t *lock) { raw_spin_unlock_irq(&lock->rlock); }
#define spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(&(lock)->rlock))
#define spin_unlock_irqrestore(lock, flags) _raw_spin_unlock_irqrestore(&(lock)->rlock, flags)

static inline void rwlock_init(rwlock_t *lock)
{
	lock->raw_lock.cnts = 0;
	lock->raw_lock.wait_lock.val = 0;
}
static inline void read_lock(rwlock_t *lock) { _raw_read_lock(lock); }
static inline int read_trylock(rwlock_t *lock) { return _raw_read_trylock(lock); }
static inline void read_unlock(rwlock_t *lock) { _raw_read_unlock(lock); }
static inline void read_lock_bh(rwlock_t *lock) { _raw_read_lock_bh(lock); }
static inline void read_unlock_bh(rwlock_t *lock) { _raw_read_unlock_bh(lock); }
static inline void read_lock_irq(rwlock_t *lock) { _raw_read_lock_irq(lock); }
static inline void read_unlock_irq(rwlock_t *lock)
{
	_raw_read_unlock(lock);
	local_irq_enable();
}
#define read_lock_irqsave(lock, flags) ((flags) = _raw_read_lock_irqsave(lock))
#define read_unlock_irqrestore(lock, flags) _raw_read_unlock_irqrestore(lock, flags)

static inline void write_lock(rwlock_t *lock) { _raw_write_lock(lock); }
static inline int write_trylock(rwlock_t *lock) { return _raw_write_trylock(lock); }
static inline void write_unlock(rwlock_t *lock) { _raw_write_unlock(lock); }
static inline void write_lock_bh(rwlock_t *lock) { _raw_write_lock_bh(lock); }
static inline void write_unlock_bh(rwlock_t *lock) { _raw_write_unlock_bh(lock); }
static inline void write_lock_irq(rwlock_t *lock) { _raw_write_lock_irq(lock); }
static inline void write_unlock_irq(rwlock_t *lock)
{
	_raw_write_unlock(lock);
	local_irq_enable();
}
#define write_lock_irqsave(lock, flags) ((flags) = _raw_write_lock_irqsave(lock))
#define write_unlock_irqrestore(lock, flags) _raw_write_unlock_irqrestore(lock, flags)
