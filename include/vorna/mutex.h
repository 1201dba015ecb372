// Mutexes: sleeping locks with a single owner. The owner word holds the owning
// task with three flags in its low bits; the uncontended lock and unlock are one
// compare-and-swap each, everything else runs under the embedded spin lock.
#pragma once

#include <vorna/atomic.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct task_struct;
struct ww_acquire_ctx;

struct __capability("mutex") mutex {
	atomic_long_t owner;
	raw_spinlock_t wait_lock;
	list_head wait_list;	// mutex_waiter records, oldest first
};

// Flags in the owner word's low bits (task records are at least 8-byte aligned).
constexpr unsigned long MUTEX_FLAG_WAITERS = 0x01;	// an unlock must wake someone
constexpr unsigned long MUTEX_FLAG_HANDOFF = 0x02;	// the first waiter asks to be handed the lock
constexpr unsigned long MUTEX_FLAG_PICKUP = 0x04;	// handed to the task named; not yet taken
constexpr unsigned long MUTEX_FLAGS = 0x07;

// On the waiting task's stack while it is in the slow path.
struct mutex_waiter {
	list_head list;
	task_struct *task;
	ww_acquire_ctx *ww_ctx;	// null for plain mutexes
};

#define __MUTEX_INITIALIZER(name) \
	{ ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED, LIST_HEAD_INIT(name.wait_list) }
#define DEFINE_MUTEX(name) mutex name = __MUTEX_INITIALIZER(name)

void __mutex_init(mutex *lock);
static inline void mutex_init(mutex *lock) { __mutex_init(lock); }

void mutex_lock(mutex *lock) __acquires(lock);
// 0 with the mutex held, or -EINTR when a signal came first.
int mutex_lock_interruptible(mutex *lock) __try_acquires(0, lock);
int mutex_lock_killable(mutex *lock) __try_acquires(0, lock);
void mutex_lock_io(mutex *lock) __acquires(lock);
int mutex_trylock(mutex *lock) __try_acquires(1, lock);
void mutex_unlock(mutex *lock) __releases(lock);

// Decrements count; when it would reach 0, does so with the mutex taken and
// returns 1 holding it. Returns 0, without the mutex, otherwise.
int atomic_dec_and_mutex_lock(atomic_t *count, mutex *lock) __try_acquires(1, lock);

// Holds the mutex for the guard's scope (see the spin-lock guards).
class [[nodiscard]] __scoped_capability mutex_guard {
public:
	[[nodiscard]] explicit mutex_guard(mutex *lock) __acquires(lock) : lock_(lock) { mutex_lock(lock); }
	~mutex_guard() __releases() { mutex_unlock(lock_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	mutex *lock_;
};

// Held exactly when the owner word names a task; a null lock reads as unlocked.
static inline bool mutex_is_locked(mutex *lock)
{
	return lock && (atomic_long_read(&lock->owner) & ~MUTEX_FLAGS) != 0;
}
