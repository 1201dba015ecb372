// What the mutex and the wound-wait mutex share inside the locking folder.
#pragma once

#include <vorna/list.h>

struct mutex;
struct mutex_waiter;
struct wake_list;
struct ww_acquire_ctx;
struct ww_mutex;

// The uncontended lock: the owner word from 0 to the current task, acquiring.
bool __mutex_trylock_fast(mutex *lock);
// The common trylock without hand-off (picks up a hand-off addressed to us).
bool __mutex_trylock(mutex *lock);
bool __mutex_waiter_is_first(mutex *lock, mutex_waiter *waiter);
// Queues waiter before list (the list head: at the tail), setting the waiters
// flag when it is the first; wait_lock held.
void __mutex_add_waiter(mutex *lock, mutex_waiter *waiter, list_head *list);
// The mutex slow path of a wound-wait mutex under ww_ctx (not null).
int __ww_mutex_lock(mutex *lock, unsigned int state, ww_acquire_ctx *ww_ctx);

// The wound-wait steps of that slow path; wait_lock held unless said.
// Records the acquisition in the lock and the context.
void ww_mutex_lock_acquired(ww_mutex *lock, ww_acquire_ctx *ctx);
// Records it after a take without wait_lock and settles the waiters' decisions.
void ww_mutex_set_context_fastpath(ww_mutex *lock, ww_acquire_ctx *ctx);
// Queues waiter in stamp order; -EDEADLK when a wait-die context must not wait.
int __ww_mutex_add_waiter(mutex_waiter *waiter, mutex *lock, ww_acquire_ctx *ww_ctx,
			  wake_list *wake_q);
// -EDEADLK when the waiting context must back off, else 0.
int __ww_mutex_check_kill(mutex *lock, mutex_waiter *waiter, ww_acquire_ctx *ctx);
// The wound or die decisions owed to the waiters of lock, which the caller has
// just taken under ww_ctx; wake-ups queued on wake_q.
void __ww_mutex_check_waiters(mutex *lock, ww_acquire_ctx *ww_ctx, wake_list *wake_q);

// Longest chain of owners a priority-inheritance walk follows (the sysctl
// "max_lock_depth", default 1024).
extern int max_lock_depth;
