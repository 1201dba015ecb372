// Priority-inheritance mutexes: sleeping locks whose owner runs at the
// priority of the most urgent task waiting for it, along whole chains of
// owners that are themselves blocked. The uncontended lock and unlock are one
// compare-and-swap each on the owner word; everything else runs under the
// embedded spin lock.
#pragma once

#include <vorna/atomic.h>
#include <vorna/rbtree.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct hrtimer_sleeper;
struct task_struct;
struct wake_list;
struct ww_acquire_ctx;

struct rt_mutex {
	raw_spinlock_t wait_lock;	// the waiter tree and every slow-path decision
	rb_root_cached waiters;		// rt_mutex_waiter records by lock key, top first
	atomic_long_t owner;		// owning task, bit 0 set while waiters may exist
};

// Bit 0 of the owner word: every fast path must go to the slow path.
constexpr unsigned long RT_MUTEX_HAS_WAITERS = 1;

// A position in a waiter tree with its key: the waiter priority (deadline
// tasks negative, real-time 0..99, every other task 120) and, for deadline
// priorities, the absolute deadline.
struct rt_waiter_node {
	rb_node entry;
	int prio;
	u64 deadline;
};

// On the blocked task's stack, or in a futex queue entry for proxy locking.
struct rt_mutex_waiter {
	rt_waiter_node tree;		// in the lock's waiter tree
	rt_waiter_node pi_tree;		// in the owner's tree of top waiters
	task_struct *task;
	rt_mutex *lock;
	unsigned int wake_state;
	ww_acquire_ctx *ww_ctx;		// always null here
};

#define __RT_MUTEX_INITIALIZER(name) \
	{ __RAW_SPIN_LOCK_UNLOCKED, RB_ROOT_CACHED, ATOMIC_LONG_INIT(0) }
#define DEFINE_RT_MUTEX(name) rt_mutex name = __RT_MUTEX_INITIALIZER(name)

void rt_mutex_base_init(rt_mutex *lock);
void __rt_mutex_init(rt_mutex *lock);
static inline void rt_mutex_init(rt_mutex *lock) { __rt_mutex_init(lock); }

// Both keys out of any tree, no task, woken from either sleep.
void rt_mutex_init_waiter(rt_mutex_waiter *waiter);

// 0 with the lock held, or -EDEADLK when blocking would close a cycle of
// owners or the chain of owners is longer than "max_lock_depth"; the
// interruptible and killable forms also give -EINTR.
[[nodiscard]] int rt_mutex_lock(rt_mutex *lock);
[[nodiscard]] int rt_mutex_lock_interruptible(rt_mutex *lock);
[[nodiscard]] int rt_mutex_lock_killable(rt_mutex *lock);
// 1 taken, 0 not; never sleeps and never takes the lock from a more urgent
// (or, among normal tasks, earlier) waiter.
int rt_mutex_trylock(rt_mutex *lock);
void rt_mutex_unlock(rt_mutex *lock);

// Carries a changed priority of p along the chain it is blocked in.
void rt_mutex_adjust_pi(task_struct *p);

// The owning task (the has-waiters bit dropped), or null.
static inline task_struct *rt_mutex_owner(rt_mutex *lock)
{
	return reinterpret_cast<task_struct *>(atomic_long_read(&lock->owner) &
					       ~RT_MUTEX_HAS_WAITERS);
}

static inline bool rt_mutex_is_locked(rt_mutex *lock) { return rt_mutex_owner(lock) != nullptr; }

// The priority-inheritance futexes' side. The "__" forms expect wait_lock held.
int rt_mutex_futex_trylock(rt_mutex *lock);
int __rt_mutex_futex_trylock(rt_mutex *lock);
// True when a waiter was marked for wake-up: the caller then runs
// rt_mutex_postunlock once wait_lock is released.
[[nodiscard]] bool __rt_mutex_futex_unlock(rt_mutex *lock, wake_list *wqh);
void rt_mutex_futex_unlock(rt_mutex *lock);
void rt_mutex_postunlock(wake_list *wqh);
// Locking on behalf of another task.
void rt_mutex_init_proxy_locked(rt_mutex *lock, task_struct *proxy_owner);
void rt_mutex_proxy_unlock(rt_mutex *lock);
// 1 taken for task, 0 queued, -EDEADLK.
int __rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task,
				wake_list *wake_q);
int rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task);
// 0 acquired, -ETIMEDOUT, -EINTR.
int rt_mutex_wait_proxy_lock(rt_mutex *lock, hrtimer_sleeper *to, rt_mutex_waiter *waiter);
// True when the waiter was removed (the caller does not own the lock).
bool rt_mutex_cleanup_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter);
