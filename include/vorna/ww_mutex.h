// Wound-wait mutexes: mutexes that a task takes as one of a set, in any order,
// under an acquire context stamped with its age. When two contexts collide the
// younger backs off with -EDEADLK, releases everything it holds under the
// context and starts again. Wait-die: a younger context that would wait for an
// older one dies at once. Wound-wait: an older context wounds the younger
// holder, which dies at its next blocking point.
#pragma once

#include <vorna/atomic.h>
#include <vorna/mutex.h>
#include <vorna/types.h>

struct task_struct;

// One set of locks that are taken together: where stamps come from and the policy.
struct ww_class {
	atomic_long_t stamp;
	unsigned int is_wait_die;
};

#define DEFINE_WW_CLASS(name) ww_class name = { ATOMIC_LONG_INIT(0), 0 }
#define DEFINE_WD_CLASS(name) ww_class name = { ATOMIC_LONG_INIT(0), 1 }

// One acquisition sequence of one task.
struct ww_acquire_ctx {
	task_struct *task;
	unsigned long stamp;	// smaller is older, compared by signed difference
	unsigned int acquired;	// ww mutexes held under this context
	u16 wounded;		// an older context asked this one to back off
	u16 is_wait_die;
};

struct ww_mutex {
	mutex base;
	ww_acquire_ctx *ctx;	// the holder's context; null when free or held without one
};

#define __WW_MUTEX_INITIALIZER(name) { __MUTEX_INITIALIZER(name.base), nullptr }
#define DEFINE_WW_MUTEX(name) ww_mutex name = __WW_MUTEX_INITIALIZER(name)

static inline void ww_mutex_init(ww_mutex *lock)
{
	__mutex_init(&lock->base);
	lock->ctx = nullptr;
}

// Starts an acquisition sequence: a stamp younger than every earlier one.
void ww_acquire_init(ww_acquire_ctx *ctx, ww_class *ww_class);
// Ends it; every lock taken under it must be released by then.
void ww_acquire_fini(ww_acquire_ctx *ctx);

// 0 with the lock held; -EALREADY when ctx holds it already; -EDEADLK when ctx
// must release what it holds and start again. A null ctx takes the lock as
// mutex_lock does.
[[nodiscard]] int ww_mutex_lock(ww_mutex *lock, ww_acquire_ctx *ctx);
// The same, or -EINTR when a signal came first.
[[nodiscard]] int ww_mutex_lock_interruptible(ww_mutex *lock, ww_acquire_ctx *ctx);
// 1 taken, 0 not; never sleeps.
int ww_mutex_trylock(ww_mutex *lock, ww_acquire_ctx *ctx);
void ww_mutex_unlock(ww_mutex *lock);

static inline bool ww_mutex_is_locked(ww_mutex *lock) { return mutex_is_locked(&lock->base); }
