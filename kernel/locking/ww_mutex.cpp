// Wound-wait mutexes: the mutex with acquire contexts. The waiter list holds
// the waiters with a context in stamp order (oldest first); those without one
// stay where they queued. Every decision to wound or to die is taken under
// wait_lock and delivered by a wake-up after it is released.
#include <arch/barrier.h>
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/sched.h>
#include <vorna/ww_mutex.h>

#include "internals.h"

namespace {

task_struct *__mutex_owner(mutex *lock)
{
	return reinterpret_cast<task_struct *>(atomic_long_read(&lock->owner) & ~MUTEX_FLAGS);
}

// Is a younger than b (a later stamp)? Younger contexts back off.
bool __ww_ctx_less(ww_acquire_ctx *a, ww_acquire_ctx *b)
{
	return static_cast<long>(a->stamp - b->stamp) > 0;
}

// The context's caller backs off when it holds something to release.
int __ww_mutex_kill(ww_acquire_ctx *ww_ctx)
{
	return ww_ctx->acquired > 0 ? -EDEADLK : 0;
}

// Wait-die: a waiter younger than ww_ctx that holds locks must die; it is woken
// to find out. True when the policy is wait-die (the walk then stops).
bool __ww_mutex_die(mutex *lock, mutex_waiter *waiter, ww_acquire_ctx *ww_ctx, wake_list *wake_q)
{
	if (!ww_ctx->is_wait_die)
		return false;
	if (waiter->ww_ctx->acquired > 0 && __ww_ctx_less(waiter->ww_ctx, ww_ctx)) {
		__clear_task_blocked_on(waiter->task, lock);
		wake_q_add(wake_q, waiter->task);
	}
	return true;
}

// Wound-wait: the holder of lock, running under hold_ctx, is wounded when it
// is younger than ww_ctx and ww_ctx holds locks. True when it wounded.
bool __ww_mutex_wound(mutex *lock, ww_acquire_ctx *ww_ctx, ww_acquire_ctx *hold_ctx, wake_list *wake_q)
{
	task_struct *owner = __mutex_owner(lock);

	if (!hold_ctx || !owner)
		return false;
	if (ww_ctx->acquired > 0 && __ww_ctx_less(hold_ctx, ww_ctx)) {
		hold_ctx->wounded = 1;
		// A holder asleep on another lock must wake to back off; the
		// current task sees the wound at its own next lock call.
		if (owner != get_current()) {
			__clear_task_blocked_on(owner, nullptr);
			wake_q_add(wake_q, owner);
		}
		return true;
	}
	return false;
}

mutex_waiter *first_waiter(mutex *lock)
{
	return list_empty(&lock->wait_list) ? nullptr
					   : list_first_entry(&lock->wait_list, mutex_waiter, list);
}

mutex_waiter *next_waiter(mutex *lock, mutex_waiter *w)
{
	return w->list.next == &lock->wait_list ? nullptr : list_entry(w->list.next, mutex_waiter, list);
}

mutex_waiter *prev_waiter(mutex *lock, mutex_waiter *w)
{
	return w->list.prev == &lock->wait_list ? nullptr : list_entry(w->list.prev, mutex_waiter, list);
}

mutex_waiter *last_waiter(mutex *lock)
{
	return list_empty(&lock->wait_list) ? nullptr : list_entry(lock->wait_list.prev, mutex_waiter, list);
}

}

void __ww_mutex_check_waiters(mutex *lock, ww_acquire_ctx *ww_ctx, wake_list *wake_q)
{
	for (mutex_waiter *cur = first_waiter(lock); cur; cur = next_waiter(lock, cur)) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_mutex_die(lock, cur, ww_ctx, wake_q) ||
		    __ww_mutex_wound(lock, cur->ww_ctx, ww_ctx, wake_q))
			break;
	}
}

void ww_mutex_lock_acquired(ww_mutex *lock, ww_acquire_ctx *ctx)
{
	ctx->acquired++;
	WRITE_ONCE(lock->ctx, ctx);
}

void ww_mutex_set_context_fastpath(ww_mutex *lock, ww_acquire_ctx *ctx)
{
	unsigned long flags;

	ww_mutex_lock_acquired(lock, ctx);
	// Store then load, as the waiter's flag then context: with a full
	// barrier on both sides one of us sees the other, so no wound or die
	// decision is lost.
	smp_mb();
	if (likely(!(atomic_long_read(&lock->base.owner) & MUTEX_FLAG_WAITERS)))
		return;

	DEFINE_WAKE_Q(wake_q);
	raw_spin_lock_irqsave(&lock->base.wait_lock, flags);
	__ww_mutex_check_waiters(&lock->base, ctx, &wake_q);
	raw_spin_unlock_irqrestore(&lock->base.wait_lock, flags);
	wake_up_q(&wake_q);
}

int __ww_mutex_add_waiter(mutex_waiter *waiter, mutex *lock, ww_acquire_ctx *ww_ctx, wake_list *wake_q)
{
	mutex_waiter *cur, *pos = nullptr;
	bool is_wait_die = ww_ctx->is_wait_die;

	// From the tail: behind every older context, ahead of younger ones.
	for (cur = last_waiter(lock); cur; cur = prev_waiter(lock, cur)) {
		if (!cur->ww_ctx)
			continue;
		if (__ww_ctx_less(ww_ctx, cur->ww_ctx)) {
			// Behind an older context: under wait-die we die first.
			if (is_wait_die) {
				int ret = __ww_mutex_kill(ww_ctx);

				if (ret)
					return ret;
			}
			break;
		}
		pos = cur;
		__ww_mutex_die(lock, cur, ww_ctx, wake_q);
	}

	__mutex_add_waiter(lock, waiter, pos ? &pos->list : &lock->wait_list);

	// The waiters flag is set before the holder's context is read; the
	// locker's fast path publishes its context before it tests the flag.
	if (!is_wait_die) {
		ww_mutex *ww = container_of(lock, &ww_mutex::base);

		smp_mb();
		__ww_mutex_wound(lock, ww_ctx, READ_ONCE(ww->ctx), wake_q);
	}
	return 0;
}

int __ww_mutex_check_kill(mutex *lock, mutex_waiter *waiter, ww_acquire_ctx *ctx)
{
	ww_mutex *ww = container_of(lock, &ww_mutex::base);
	ww_acquire_ctx *hold_ctx = READ_ONCE(ww->ctx);

	// Holding nothing, a context never dies.
	if (ctx->acquired == 0)
		return 0;
	if (!ctx->is_wait_die)
		return ctx->wounded ? __ww_mutex_kill(ctx) : 0;
	if (hold_ctx && __ww_ctx_less(ctx, hold_ctx))
		return __ww_mutex_kill(ctx);
	// Any context queued ahead of us is older.
	for (mutex_waiter *cur = prev_waiter(lock, waiter); cur; cur = prev_waiter(lock, cur))
		if (cur->ww_ctx)
			return __ww_mutex_kill(ctx);
	return 0;
}

void ww_acquire_init(ww_acquire_ctx *ctx, ww_class *ww_class)
{
	ctx->task = get_current();
	ctx->stamp = static_cast<unsigned long>(atomic_long_inc_return(&ww_class->stamp));
	ctx->acquired = 0;
	ctx->wounded = 0;
	ctx->is_wait_die = static_cast<u16>(ww_class->is_wait_die);
}

void ww_acquire_fini(ww_acquire_ctx *ctx)
{
	WARN_ON_ONCE(ctx->acquired);
}

int ww_mutex_lock(ww_mutex *lock, ww_acquire_ctx *ctx)
{
	if (!ctx) {
		mutex_lock(&lock->base);
		return 0;
	}
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx->acquired == 0)
			ctx->wounded = 0;
		ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __ww_mutex_lock(&lock->base, TS_UNINTERRUPTIBLE, ctx);
}

int ww_mutex_lock_interruptible(ww_mutex *lock, ww_acquire_ctx *ctx)
{
	if (!ctx)
		return mutex_lock_interruptible(&lock->base);
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx->acquired == 0)
			ctx->wounded = 0;
		ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __ww_mutex_lock(&lock->base, TS_INTERRUPTIBLE, ctx);
}

int ww_mutex_trylock(ww_mutex *lock, ww_acquire_ctx *ctx)
{
	if (!ctx)
		return mutex_trylock(&lock->base);
	if (ctx->acquired == 0)
		ctx->wounded = 0;
	if (!__mutex_trylock(&lock->base))
		return 0;
	ww_mutex_set_context_fastpath(lock, ctx);
	return 1;
}

void ww_mutex_unlock(ww_mutex *lock)
{
	ww_acquire_ctx *ctx = lock->ctx;

	if (ctx) {
		if (ctx->acquired > 0)
			ctx->acquired--;
		WRITE_ONCE(lock->ctx, nullptr);
	}
	mutex_unlock(&lock->base);
}
