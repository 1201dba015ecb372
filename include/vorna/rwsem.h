// Reader-writer semaphores: sleeping locks that many readers or one writer hold.
// Uncontended acquisition and release are one atomic operation on the count;
// contended callers queue and sleep. A writer that has waited a tick (or a
// real-time one) may demand a hand-off, and queued readers are granted in batches.
#pragma once

#include <vorna/atomic.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct rw_semaphore {
	atomic_t count;
	atomic_long_t owner;	// a hint: the writer, or the last reader with bit 0 set
	raw_spinlock_t wait_lock;	// always taken with local interrupts disabled
	list_head wait_list;	// rwsem_waiter records in arrival order
};

// count bits
constexpr int RWSEM_WRITER_LOCKED = 0x1;
constexpr int RWSEM_FLAG_WAITERS = 0x2;
constexpr int RWSEM_FLAG_HANDOFF = 0x4;
constexpr int RWSEM_FLAG_READFAIL = static_cast<int>(0x80000000u);	// reader count overflowed
constexpr int RWSEM_READER_SHIFT = 8;
constexpr int RWSEM_READER_BIAS = 1 << RWSEM_READER_SHIFT;
constexpr int RWSEM_READ_FAILED_MASK = static_cast<int>(0x80000007u);
constexpr int RWSEM_LOCK_MASK = static_cast<int>(0xffffff01u);	// any reader or the writer

// owner bit
constexpr unsigned long RWSEM_READER_OWNED = 0x1;

#define __RWSEM_INITIALIZER(name) \
	{ ATOMIC_INIT(0), ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED, LIST_HEAD_INIT((name).wait_list) }
#define DECLARE_RWSEM(name) rw_semaphore name = __RWSEM_INITIALIZER(name)

struct lock_class_key;
void __init_rwsem(rw_semaphore *sem, const char *name, lock_class_key *key);
static inline void init_rwsem(rw_semaphore *sem) { __init_rwsem(sem, nullptr, nullptr); }

static inline bool rwsem_is_locked(rw_semaphore *sem)
{
	return atomic_read(&sem->count) & RWSEM_LOCK_MASK;
}

void down_read(rw_semaphore *sem);
int down_read_interruptible(rw_semaphore *sem);
int down_read_killable(rw_semaphore *sem);
int down_read_trylock(rw_semaphore *sem);
void up_read(rw_semaphore *sem);
void down_write(rw_semaphore *sem);
int down_write_killable(rw_semaphore *sem);
int down_write_trylock(rw_semaphore *sem);
void up_write(rw_semaphore *sem);
void downgrade_write(rw_semaphore *sem);
