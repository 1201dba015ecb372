// Completions. done and the waiter list change only under the simple wait
// queue's lock; a waiter consumes under it, so each complete() lets exactly one
// waiter through even when several race.
#include <vorna/completion.h>
#include <vorna/errno.h>

#include "sched.h"

namespace {

// done at all ones: completed for all, left alone by increments and consumption.
constexpr unsigned int DONE_ALL = ~0u;

void complete_with_flags(completion *x, int wake_flags)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != DONE_ALL)
		x->done++;
	swake_up_locked(&x->wait, wake_flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

long __sched __wait_for_common(completion *x, long (*action)(long), long timeout, unsigned int state)
{
	raw_spin_lock_irq(&x->wait.lock);
	if (!x->done) {
		DECLARE_SWAITQUEUE(wait);

		do {
			if (signal_pending_state(state, get_current())) {
				timeout = -ERESTARTSYS;
				break;
			}
			if (list_empty(&wait.link))
				list_add_tail(&wait.link, &x->wait.entries);
			// Under the lock that complete() takes before it wakes us.
			__set_current_state(state);
			raw_spin_unlock_irq(&x->wait.lock);
			timeout = action(timeout);
			raw_spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__set_current_state(TS_RUNNING);
		if (!list_empty(&wait.link))
			list_del_init(&wait.link);
		if (!x->done) {
			raw_spin_unlock_irq(&x->wait.lock);
			return timeout;
		}
	}
	if (x->done != DONE_ALL)
		x->done--;
	raw_spin_unlock_irq(&x->wait.lock);
	// An event that came with the expiry still counts.
	return timeout ? timeout : 1;
}

long __sched wait_for_common(completion *x, long timeout, unsigned int state)
{
	return __wait_for_common(x, schedule_timeout, timeout, state);
}

long __sched wait_for_common_io(completion *x, long timeout, unsigned int state)
{
	return __wait_for_common(x, io_schedule_timeout, timeout, state);
}

// The jiffies timeouts of the interface are unsigned; the sleep takes them signed.
long to_timeout(unsigned long timeout) { return static_cast<long>(timeout); }

}

void complete(completion *x)
{
	complete_with_flags(x, 0);
}

void complete_on_current_cpu(completion *x)
{
	complete_with_flags(x, WAKE_CURRENT_CPU);
}

void complete_all(completion *x)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	x->done = DONE_ALL;
	// All in one lock hold, so that callers with interrupts disabled may use it.
	while (swait_active(&x->wait))
		swake_up_locked(&x->wait, 0);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

void __sched wait_for_completion(completion *x)
{
	wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TS_UNINTERRUPTIBLE);
}

void __sched wait_for_completion_io(completion *x)
{
	wait_for_common_io(x, MAX_SCHEDULE_TIMEOUT, TS_UNINTERRUPTIBLE);
}

unsigned long __sched wait_for_completion_timeout(completion *x, unsigned long timeout)
{
	return static_cast<unsigned long>(wait_for_common(x, to_timeout(timeout), TS_UNINTERRUPTIBLE));
}

unsigned long __sched wait_for_completion_io_timeout(completion *x, unsigned long timeout)
{
	return static_cast<unsigned long>(wait_for_common_io(x, to_timeout(timeout), TS_UNINTERRUPTIBLE));
}

int __sched wait_for_completion_interruptible(completion *x)
{
	return wait_for_completion_state(x, TS_INTERRUPTIBLE);
}

long __sched wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, to_timeout(timeout), TS_INTERRUPTIBLE);
}

int __sched wait_for_completion_killable(completion *x)
{
	return wait_for_completion_state(x, TS_KILLABLE);
}

long __sched wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, to_timeout(timeout), TS_KILLABLE);
}

int __sched wait_for_completion_state(completion *x, unsigned int state)
{
	long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, state);

	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

bool try_wait_for_completion(completion *x)
{
	unsigned long flags;
	bool ret = true;

	// Only a fast path: the decision is made under the lock.
	if (!READ_ONCE(x->done))
		return false;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else if (x->done != DONE_ALL)
		x->done--;
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

bool completion_done(completion *x)
{
	unsigned long flags;

	if (!READ_ONCE(x->done))
		return false;
	// A complete() still running on another processor finishes with the
	// completion before we say it is done (the caller may free it next).
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}
