// Mutexes. A contender that cannot take the lock at once queues and sleeps; the
// first waiter may ask for a hand-off so that the releasing owner passes the lock
// to it directly instead of to whoever comes next.
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/sched.h>
#include <vorna/ww_mutex.h>

#include "internals.h"

namespace {

unsigned long owner_task(unsigned long owner) { return owner & ~MUTEX_FLAGS; }

unsigned long current_word() { return reinterpret_cast<unsigned long>(get_current()); }

bool cmpxchg_owner(mutex *lock, unsigned long *old, unsigned long n, int order)
{
	return __atomic_compare_exchange_n(&lock->owner.counter, reinterpret_cast<long *>(old),
					   static_cast<long>(n), false, order, __ATOMIC_RELAXED);
}

unsigned long read_owner(mutex *lock)
{
	return static_cast<unsigned long>(atomic_long_read(&lock->owner));
}

}

bool __mutex_trylock_fast(mutex *lock)
{
	unsigned long zero = 0;

	return cmpxchg_owner(lock, &zero, current_word(), __ATOMIC_ACQUIRE);
}

namespace {

bool __mutex_unlock_fast(mutex *lock)
{
	unsigned long curr = current_word();

	return cmpxchg_owner(lock, &curr, 0, __ATOMIC_RELEASE);
}

// The common trylock. With handoff (the first waiter only) a failed attempt
// publishes the hand-off request; it still counts as failed.
bool __mutex_trylock_common(mutex *lock, bool handoff)
{
	unsigned long curr = current_word();
	unsigned long owner = read_owner(lock);

	for (;;) {
		unsigned long flags = owner & MUTEX_FLAGS, task = owner_task(owner);

		if (task) {
			if (flags & MUTEX_FLAG_PICKUP) {
				if (task != curr)
					return false;
				flags &= ~MUTEX_FLAG_PICKUP;
			} else if (handoff) {
				if (flags & MUTEX_FLAG_HANDOFF)
					return false;
				flags |= MUTEX_FLAG_HANDOFF;
			} else {
				return false;
			}
		} else {
			task = curr;
		}
		if (cmpxchg_owner(lock, &owner, task | flags, __ATOMIC_ACQUIRE))
			return task == curr;
	}
}

}

bool __mutex_trylock(mutex *lock) { return __mutex_trylock_common(lock, false); }

bool __mutex_waiter_is_first(mutex *lock, mutex_waiter *waiter)
{
	return READ_ONCE(lock->wait_list.next) == &waiter->list;
}

void __mutex_add_waiter(mutex *lock, mutex_waiter *waiter, list_head *list)
{
	list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		__atomic_fetch_or(&lock->owner.counter, static_cast<long>(MUTEX_FLAG_WAITERS), __ATOMIC_SEQ_CST);
}

namespace {

void __mutex_remove_waiter(mutex *lock, mutex_waiter *waiter)
{
	list_del(&waiter->list);
	if (list_empty(&lock->wait_list))
		__atomic_fetch_and(&lock->owner.counter, ~static_cast<long>(MUTEX_FLAGS), __ATOMIC_SEQ_CST);
}

// Gives the lock to task (pick-up pending), keeping the waiters flag; with no
// task only the waiters flag stays.
void __mutex_handoff(mutex *lock, task_struct *task)
{
	unsigned long owner = read_owner(lock);

	for (;;) {
		unsigned long n = owner & MUTEX_FLAG_WAITERS;

		if (task)
			n |= reinterpret_cast<unsigned long>(task) | MUTEX_FLAG_PICKUP;
		if (cmpxchg_owner(lock, &owner, n, __ATOMIC_RELEASE))
			return;
	}
}

void set_blocked_on_locked(mutex *lock, task_struct *p, bool set)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (set)
		__set_task_blocked_on(p, lock);
	else
		__clear_task_blocked_on(p, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
}

// The slow path; with ww_ctx, that of a wound-wait mutex taken under it.
int __mutex_lock(mutex *lock, unsigned int state, ww_acquire_ctx *ww_ctx)
{
	task_struct *curr = get_current();
	ww_mutex *ww = ww_ctx ? container_of(lock, &ww_mutex::base) : nullptr;
	DEFINE_WAKE_Q(wake_q);
	mutex_waiter waiter;
	unsigned long flags;
	bool first;
	int ret;

	if (ww_ctx) {
		if (unlikely(ww_ctx == READ_ONCE(ww->ctx)))
			return -EALREADY;
		// A wound of an earlier sequence that holds nothing any more.
		if (ww_ctx->acquired == 0)
			ww_ctx->wounded = 0;
	}

	if (__mutex_trylock(lock)) {
		if (ww_ctx)
			ww_mutex_set_context_fastpath(ww, ww_ctx);
		return 0;
	}

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (__mutex_trylock(lock)) {
		if (ww_ctx) {
			__ww_mutex_check_waiters(lock, ww_ctx, &wake_q);
			ww_mutex_lock_acquired(ww, ww_ctx);
		}
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		wake_up_q(&wake_q);
		return 0;
	}

	waiter.task = curr;
	waiter.ww_ctx = ww_ctx;
	if (!ww_ctx) {
		__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	} else {
		// Wait-die may refuse to queue at all.
		ret = __ww_mutex_add_waiter(&waiter, lock, ww_ctx, &wake_q);
		if (ret) {
			raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
			wake_up_q(&wake_q);
			return ret;
		}
	}
	__set_task_blocked_on(curr, lock);
	set_current_state(state);

	for (;;) {
		// Picks up a hand-off addressed to us.
		if (__mutex_trylock(lock))
			goto acquired;

		if (signal_pending_state(state, curr)) {
			ret = -EINTR;
			goto err;
		}
		if (ww_ctx) {
			ret = __ww_mutex_check_kill(lock, &waiter, ww_ctx);
			if (ret)
				goto err;
		}

		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		wake_up_q(&wake_q);
		schedule_preempt_disabled();

		first = __mutex_waiter_is_first(lock, &waiter);
		set_blocked_on_locked(lock, curr, true);
		// The state is set before the trylock, so an unlock after it wakes us.
		set_current_state(state);
		if (__mutex_trylock_common(lock, first))
			break;
		if (first) {
			set_blocked_on_locked(lock, curr, false);
			set_blocked_on_locked(lock, curr, true);
		}
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
acquired:
	// Wound-wait: taken past earlier waiters, which may be owed a wound.
	if (ww_ctx && !ww_ctx->is_wait_die && !__mutex_waiter_is_first(lock, &waiter))
		__ww_mutex_check_waiters(lock, ww_ctx, &wake_q);
	__clear_task_blocked_on(curr, lock);
	__set_current_state(TS_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
	if (ww_ctx)
		ww_mutex_lock_acquired(ww, ww_ctx);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	wake_up_q(&wake_q);
	return 0;

err:
	__clear_task_blocked_on(curr, lock);
	__set_current_state(TS_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
	WARN_ON_ONCE(curr->blocked_on);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	wake_up_q(&wake_q);
	return ret;
}

}

int __ww_mutex_lock(mutex *lock, unsigned int state, ww_acquire_ctx *ww_ctx)
{
	return __mutex_lock(lock, state, ww_ctx);
}

void __mutex_init(mutex *lock)
{
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

noinline void __mutex_lock_slowpath(mutex *lock)
{
	__mutex_lock(lock, TS_UNINTERRUPTIBLE, nullptr);
}

noinline int __mutex_lock_interruptible_slowpath(mutex *lock)
{
	return __mutex_lock(lock, TS_INTERRUPTIBLE, nullptr);
}

noinline int __mutex_lock_killable_slowpath(mutex *lock)
{
	return __mutex_lock(lock, TS_KILLABLE, nullptr);
}

void mutex_lock(mutex *lock)
{
	if (!__mutex_trylock_fast(lock))
		__mutex_lock_slowpath(lock);
}

int mutex_lock_interruptible(mutex *lock)
{
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_interruptible_slowpath(lock);
}

int mutex_lock_killable(mutex *lock)
{
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock_killable_slowpath(lock);
}

void mutex_lock_io(mutex *lock)
{
	int token = io_schedule_prepare();

	mutex_lock(lock);
	io_schedule_finish(token);
}

int mutex_trylock(mutex *lock)
{
	return __mutex_trylock(lock);
}

noinline void __mutex_unlock_slowpath(mutex *lock)
{
	task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	unsigned long owner = read_owner(lock);
	unsigned long flags;

	// Release to all comers unless the first waiter asked for a hand-off.
	for (;;) {
		if (owner & MUTEX_FLAG_HANDOFF)
			break;
		if (cmpxchg_owner(lock, &owner, owner & MUTEX_FLAGS, __ATOMIC_RELEASE)) {
			if (owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (!list_empty(&lock->wait_list)) {
		mutex_waiter *waiter = list_first_entry(&lock->wait_list, mutex_waiter, list);

		next = waiter->task;
		__clear_task_blocked_on(next, lock);
		wake_q_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF)
		__mutex_handoff(lock, next);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	wake_up_q(&wake_q);
}

void mutex_unlock(mutex *lock)
{
	if (!__mutex_unlock_fast(lock))
		__mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *count, mutex *lock)
{
	// Not the last reference: no need for the mutex.
	if (atomic_add_unless(count, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(count)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
