// Spin locks: short critical sections that never sleep.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct raw_spinlock_t {
	u32 locked;
};

struct spinlock_t {
	raw_spinlock_t rlock;
};

#define __RAW_SPIN_LOCK_UNLOCKED { 0 }
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED
#define DEFINE_SPINLOCK(x) spinlock_t x = { __RAW_SPIN_LOCK_UNLOCKED }

void _raw_spin_lock(raw_spinlock_t *lock);
int _raw_spin_trylock(raw_spinlock_t *lock);
void _raw_spin_unlock(raw_spinlock_t *lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);

static inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->locked = 0; }
static inline void raw_spin_lock(raw_spinlock_t *lock) { _raw_spin_lock(lock); }
static inline int raw_spin_trylock(raw_spinlock_t *lock) { return _raw_spin_trylock(lock); }
static inline void raw_spin_unlock(raw_spinlock_t *lock) { _raw_spin_unlock(lock); }
static inline void raw_spin_lock_irq(raw_spinlock_t *lock) { _raw_spin_lock_irq(lock); }
static inline void raw_spin_unlock_irq(raw_spinlock_t *lock) { _raw_spin_unlock_irq(lock); }
#define raw_spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(lock))
#define raw_spin_unlock_irqrestore(lock, flags) _raw_spin_unlock_irqrestore(lock, flags)

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static inline void spin_lock(spinlock_t *lock) { _raw_spin_lock(&lock->rlock); }
static inline int spin_trylock(spinlock_t *lock) { return _raw_spin_trylock(&lock->rlock); }
static inline void spin_unlock(spinlock_t *lock) { _raw_spin_unlock(&lock->rlock); }
static inline void spin_lock_bh(spinlock_t *lock) { _raw_spin_lock_bh(&lock->rlock); }
static inline void spin_unlock_bh(spinlock_t *lock) { _raw_spin_unlock_bh(&lock->rlock); }
static inline void spin_lock_irq(spinlock_t *lock) { _raw_spin_lock_irq(&lock->rlock); }
static inline void spin_unlock_irq(spinlock_t *lock) { _raw_spin_unlock_irq(&lock->rlock); }
#define spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(&(lock)->rlock))
#define spin_unlock_irqrestore(lock, flags) _raw_spin_unlock_irqrestore(&(lock)->rlock, flags)

// Reader-writer spin locks: many readers or one writer, never sleeping.
struct rwlock_t {
	s32 cnt;	// readers holding it, or -1 while a writer does
};

#define __RW_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

void _raw_read_lock(rwlock_t *lock);
void _raw_read_unlock(rwlock_t *lock);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_unlock(rwlock_t *lock);

static inline void rwlock_init(rwlock_t *lock) { lock->cnt = 0; }
static inline void read_lock(rwlock_t *lock) { _raw_read_lock(lock); }
static inline void read_unlock(rwlock_t *lock) { _raw_read_unlock(lock); }
static inline void write_lock(rwlock_t *lock) { _raw_write_lock(lock); }
static inline void write_unlock(rwlock_t *lock) { _raw_write_unlock(lock); }
