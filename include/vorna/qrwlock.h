// The queued reader-writer spin lock: a count word for the uncontended paths and
// a queued spin lock that lines up the waiters of the slow paths.
#pragma once

#include <arch/barrier.h>
#include <vorna/compiler.h>
#include <vorna/qspinlock.h>
#include <vorna/types.h>

struct qrwlock {
	union {
		u32 cnts;
		struct {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
			u8 __pad[3];
			u8 wlocked;	// the writer byte is the word's low byte
#else
			u8 wlocked;
			u8 __pad[3];
#endif
		};
	};
	qspinlock wait_lock;
};

constexpr u32 QW_LOCKED = 0xff;		// a writer holds the lock
constexpr u32 QW_WAITING = 0x100;	// a writer waits for the readers to leave
constexpr u32 QW_WMASK = 0x1ff;
constexpr u32 QR_BIAS = 0x200;		// one reader

void queued_read_lock_slowpath(qrwlock *lock);
void queued_write_lock_slowpath(qrwlock *lock);

static __always_inline bool queued_read_trylock(qrwlock *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

	if (cnts & QW_WMASK)
		return false;
	cnts = __atomic_add_fetch(&lock->cnts, QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & QW_WMASK)))
		return true;
	__atomic_fetch_sub(&lock->cnts, QR_BIAS, __ATOMIC_RELAXED);
	return false;
}

static __always_inline bool queued_write_trylock(qrwlock *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

	if (cnts)
		return false;
	return __atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static __always_inline void queued_read_lock(qrwlock *lock)
{
	u32 cnts = __atomic_add_fetch(&lock->cnts, QR_BIAS, __ATOMIC_ACQUIRE);

	if (likely(!(cnts & QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(qrwlock *lock)
{
	u32 cnts = 0;

	if (likely(__atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

// Both releases carry the spin-lock release's full barrier, so that nothing done
// inside the critical section becomes visible after another processor takes the lock.
static __always_inline void queued_read_unlock(qrwlock *lock)
{
	smp_mb();
	__atomic_fetch_sub(&lock->cnts, QR_BIAS, __ATOMIC_RELAXED);
}

static __always_inline void queued_write_unlock(qrwlock *lock)
{
	smp_mb();
	__atomic_store_n(&lock->wlocked, static_cast<u8>(0), __ATOMIC_RELAXED);
}
