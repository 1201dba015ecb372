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

struct __capability("spinlock") raw_spinlock_t {
	qspinlock raw_lock;
};

struct __capability("spinlock") spinlock_t {
	raw_spinlock_t rlock;
};

#define __RAW_SPIN_LOCK_UNLOCKED { { { 0 } } }
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED
#define DEFINE_SPINLOCK(x) spinlock_t x = { __RAW_SPIN_LOCK_UNLOCKED }

// Reader-writer spin locks: many readers or one writer.
struct __capability("rwlock") rwlock_t {
	qrwlock raw_lock;
};

#define __RW_LOCK_UNLOCKED(name) { { { 0 }, { { 0 } } } }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

// True when addr lies in the lock text range.
bool in_lock_functions(unsigned long addr);

void _raw_spin_lock(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) __acquires(lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) __acquires(lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock) __try_acquires(1, lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock) __releases(lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __releases(lock);

void _raw_read_lock(rwlock_t *lock) __acquires_shared(lock);
void _raw_read_lock_irq(rwlock_t *lock) __acquires_shared(lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock) __acquires_shared(lock);
void _raw_read_lock_bh(rwlock_t *lock) __acquires_shared(lock);
int _raw_read_trylock(rwlock_t *lock) __try_acquires_shared(1, lock);
void _raw_read_unlock_bh(rwlock_t *lock) __releases_shared(lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __releases_shared(lock);
void _raw_write_lock(rwlock_t *lock) __acquires(lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass) __acquires(lock);
void _raw_write_lock_irq(rwlock_t *lock) __acquires(lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock) __acquires(lock);
void _raw_write_lock_bh(rwlock_t *lock) __acquires(lock);
int _raw_write_trylock(rwlock_t *lock) __try_acquires(1, lock);
void _raw_write_unlock_bh(rwlock_t *lock) __releases(lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __releases(lock);

#ifdef __KERNEL__
// The plain releases are a barrier and one store, and the plain try-lock one
// compare-and-swap that never waits: they are expanded in place.
static __always_inline int _raw_spin_trylock(raw_spinlock_t *lock) __try_acquires(1, lock) __no_lock_analysis
{
	return queued_spin_trylock(&lock->raw_lock);
}
static __always_inline void _raw_spin_unlock(raw_spinlock_t *lock) __releases(lock) __no_lock_analysis
{
	queued_spin_unlock(&lock->raw_lock);
}
static __always_inline void _raw_read_unlock(rwlock_t *lock) __releases_shared(lock) __no_lock_analysis
{
	queued_read_unlock(&lock->raw_lock);
}
static __always_inline void _raw_write_unlock(rwlock_t *lock) __releases(lock) __no_lock_analysis
{
	queued_write_unlock(&lock->raw_lock);
}
#else
// Kernel code in host and target test programs takes and releases out of line,
// where the test support's locks check pairing.
int _raw_spin_trylock(raw_spinlock_t *lock) __try_acquires(1, lock);
void _raw_spin_unlock(raw_spinlock_t *lock) __releases(lock);
void _raw_read_unlock(rwlock_t *lock) __releases_shared(lock);
void _raw_write_unlock(rwlock_t *lock) __releases(lock);
#endif

static inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->raw_lock.val = 0; }
static inline bool raw_spin_is_locked(raw_spinlock_t *lock)
{
	return queued_spin_is_locked(&lock->raw_lock);
}
static inline void raw_spin_lock(raw_spinlock_t *lock) __acquires(lock) { _raw_spin_lock(lock); }
static inline int raw_spin_trylock(raw_spinlock_t *lock) __try_acquires(1, lock)
{
	return _raw_spin_trylock(lock);
}
static inline void raw_spin_unlock(raw_spinlock_t *lock) __releases(lock) { _raw_spin_unlock(lock); }
static inline void raw_spin_lock_bh(raw_spinlock_t *lock) __acquires(lock) { _raw_spin_lock_bh(lock); }
static inline void raw_spin_unlock_bh(raw_spinlock_t *lock) __releases(lock) { _raw_spin_unlock_bh(lock); }
static inline void raw_spin_lock_irq(raw_spinlock_t *lock) __acquires(lock) { _raw_spin_lock_irq(lock); }
static inline void raw_spin_unlock_irq(raw_spinlock_t *lock) __releases(lock)
{
	_raw_spin_unlock(lock);
	local_irq_enable();
}
#define raw_spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(lock))
#define raw_spin_unlock_irqrestore(lock, flags) _raw_spin_unlock_irqrestore(lock, flags)

// A spinlock_t is its raw lock; the analysis knows them as two locks, so these
// forwarders are left out of it.
static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static inline bool spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static inline void spin_lock(spinlock_t *lock) __acquires(lock) __no_lock_analysis
{
	_raw_spin_lock(&lock->rlock);
}
static inline int spin_trylock(spinlock_t *lock) __try_acquires(1, lock) __no_lock_analysis
{
	return _raw_spin_trylock(&lock->rlock);
}
static inline int spin_trylock_bh(spinlock_t *lock) __try_acquires(1, lock) __no_lock_analysis
{
	return _raw_spin_trylock_bh(&lock->rlock);
}
static inline void spin_unlock(spinlock_t *lock) __releases(lock) __no_lock_analysis
{
	_raw_spin_unlock(&lock->rlock);
}
static inline void spin_lock_bh(spinlock_t *lock) __acquires(lock) __no_lock_analysis
{
	_raw_spin_lock_bh(&lock->rlock);
}
static inline void spin_unlock_bh(spinlock_t *lock) __releases(lock) __no_lock_analysis
{
	_raw_spin_unlock_bh(&lock->rlock);
}
static inline void spin_lock_irq(spinlock_t *lock) __acquires(lock) __no_lock_analysis
{
	_raw_spin_lock_irq(&lock->rlock);
}
static inline void spin_unlock_irq(spinlock_t *lock) __releases(lock) __no_lock_analysis
{
	raw_spin_unlock_irq(&lock->rlock);
}
static inline unsigned long __spin_lock_irqsave(spinlock_t *lock) __acquires(lock) __no_lock_analysis
{
	return _raw_spin_lock_irqsave(&lock->rlock);
}
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) __releases(lock)
	__no_lock_analysis
{
	_raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
#define spin_lock_irqsave(lock, flags) ((flags) = __spin_lock_irqsave(lock))

static inline void rwlock_init(rwlock_t *lock)
{
	lock->raw_lock.cnts = 0;
	lock->raw_lock.wait_lock.val = 0;
}
static inline void read_lock(rwlock_t *lock) __acquires_shared(lock) { _raw_read_lock(lock); }
static inline int read_trylock(rwlock_t *lock) __try_acquires_shared(1, lock)
{
	return _raw_read_trylock(lock);
}
static inline void read_unlock(rwlock_t *lock) __releases_shared(lock) { _raw_read_unlock(lock); }
static inline void read_lock_bh(rwlock_t *lock) __acquires_shared(lock) { _raw_read_lock_bh(lock); }
static inline void read_unlock_bh(rwlock_t *lock) __releases_shared(lock) { _raw_read_unlock_bh(lock); }
static inline void read_lock_irq(rwlock_t *lock) __acquires_shared(lock) { _raw_read_lock_irq(lock); }
static inline void read_unlock_irq(rwlock_t *lock) __releases_shared(lock)
{
	_raw_read_unlock(lock);
	local_irq_enable();
}
#define read_lock_irqsave(lock, flags) ((flags) = _raw_read_lock_irqsave(lock))
#define read_unlock_irqrestore(lock, flags) _raw_read_unlock_irqrestore(lock, flags)

static inline void write_lock(rwlock_t *lock) __acquires(lock) { _raw_write_lock(lock); }
static inline int write_trylock(rwlock_t *lock) __try_acquires(1, lock) { return _raw_write_trylock(lock); }
static inline void write_unlock(rwlock_t *lock) __releases(lock) { _raw_write_unlock(lock); }
static inline void write_lock_bh(rwlock_t *lock) __acquires(lock) { _raw_write_lock_bh(lock); }
static inline void write_unlock_bh(rwlock_t *lock) __releases(lock) { _raw_write_unlock_bh(lock); }
static inline void write_lock_irq(rwlock_t *lock) __acquires(lock) { _raw_write_lock_irq(lock); }
static inline void write_unlock_irq(rwlock_t *lock) __releases(lock)
{
	_raw_write_unlock(lock);
	local_irq_enable();
}
#define write_lock_irqsave(lock, flags) ((flags) = _raw_write_lock_irqsave(lock))
#define write_unlock_irqrestore(lock, flags) _raw_write_unlock_irqrestore(lock, flags)

// ---- Scoped holds ----
//
// A guard takes its lock when constructed and releases it when it leaves scope,
// on every path out of the block: use one where a function has several exits.
// A guard taken with spin_try may come back without the lock: test it before
// touching what the lock protects (the analysis counts it as held, so it cannot
// catch a missing test).
enum spin_mode { spin_wait, spin_try };

class [[nodiscard]] __scoped_capability spin_lock_guard {
public:
	[[nodiscard]] explicit spin_lock_guard(raw_spinlock_t *lock) __acquires(lock)
		: lock_(lock), held_(true)
	{
		_raw_spin_lock(lock);
	}
	[[nodiscard]] explicit spin_lock_guard(spinlock_t *lock) __acquires(lock) __no_lock_analysis
		: spin_lock_guard(&lock->rlock) {}
	[[nodiscard]] spin_lock_guard(raw_spinlock_t *lock, spin_mode mode) __acquires(lock) __no_lock_analysis
		: lock_(lock), held_(true)
	{
		if (mode == spin_try)
			held_ = _raw_spin_trylock(lock);
		else
			_raw_spin_lock(lock);
	}
	[[nodiscard]] spin_lock_guard(spinlock_t *lock, spin_mode mode) __acquires(lock) __no_lock_analysis
		: spin_lock_guard(&lock->rlock, mode) {}
	~spin_lock_guard() __releases() __no_lock_analysis
	{
		if (held_)
			_raw_spin_unlock(lock_);
	}
	spin_lock_guard(const spin_lock_guard &) = delete;
	spin_lock_guard &operator=(const spin_lock_guard &) = delete;

	explicit operator bool() const { return held_; }

private:
	raw_spinlock_t *lock_;
	bool held_;
};

// Interrupts are disabled while the lock is held and enabled again at the end,
// whatever they were before: for code that knows they were on.
class [[nodiscard]] __scoped_capability spin_lock_irq_guard {
public:
	[[nodiscard]] explicit spin_lock_irq_guard(raw_spinlock_t *lock) __acquires(lock) : lock_(lock)
	{
		_raw_spin_lock_irq(lock);
	}
	[[nodiscard]] explicit spin_lock_irq_guard(spinlock_t *lock) __acquires(lock) __no_lock_analysis
		: spin_lock_irq_guard(&lock->rlock) {}
	~spin_lock_irq_guard() __releases() __no_lock_analysis { raw_spin_unlock_irq(lock_); }
	spin_lock_irq_guard(const spin_lock_irq_guard &) = delete;
	spin_lock_irq_guard &operator=(const spin_lock_irq_guard &) = delete;

private:
	raw_spinlock_t *lock_;
};

// Interrupts are disabled while the lock is held; the end restores the state
// the guard found. A try guard that fails leaves that state as it was.
class [[nodiscard]] __scoped_capability spin_lock_irqsave_guard {
public:
	[[nodiscard]] explicit spin_lock_irqsave_guard(raw_spinlock_t *lock) __acquires(lock)
		: lock_(lock), flags_(_raw_spin_lock_irqsave(lock)), held_(true) {}
	[[nodiscard]] explicit spin_lock_irqsave_guard(spinlock_t *lock) __acquires(lock) __no_lock_analysis
		: spin_lock_irqsave_guard(&lock->rlock) {}
	[[nodiscard]] spin_lock_irqsave_guard(raw_spinlock_t *lock, spin_mode mode) __acquires(lock)
		__no_lock_analysis : lock_(lock), held_(true)
	{
		if (mode == spin_wait) {
			flags_ = _raw_spin_lock_irqsave(lock);
			return;
		}
		local_irq_save(flags_);
		held_ = _raw_spin_trylock(lock);
		if (!held_)
			local_irq_restore(flags_);
	}
	[[nodiscard]] spin_lock_irqsave_guard(spinlock_t *lock, spin_mode mode) __acquires(lock)
		__no_lock_analysis : spin_lock_irqsave_guard(&lock->rlock, mode) {}
	~spin_lock_irqsave_guard() __releases() __no_lock_analysis
	{
		if (held_)
			_raw_spin_unlock_irqrestore(lock_, flags_);
	}
	spin_lock_irqsave_guard(const spin_lock_irqsave_guard &) = delete;
	spin_lock_irqsave_guard &operator=(const spin_lock_irqsave_guard &) = delete;

	explicit operator bool() const { return held_; }

private:
	raw_spinlock_t *lock_;
	unsigned long flags_;
	bool held_;
};
