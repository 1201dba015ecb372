// Counting semaphores.
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/sched.h>
#include <vorna/semaphore.h>

namespace {

struct semaphore_waiter {
	list_head list;
	task_struct *task;
	bool up;	// the releaser handed this waiter a unit
};

// Entered and left with the lock held and interrupts disabled.
int ___down_common(semaphore *sem, unsigned int state, long timeout)
{
	semaphore_waiter waiter;

	waiter.task = get_current();
	waiter.up = false;
	list_add_tail(&waiter.list, &sem->wait_list);

	for (;;) {
		if (signal_pending_state(state, waiter.task))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		// Tested after the wake-up: a unit handed over wins over a signal.
		if (READ_ONCE(waiter.up))
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;
interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

int __down_common(semaphore *sem, unsigned int state, long timeout)
{
	int ret = ___down_common(sem, state, timeout);

	__set_current_state(TS_RUNNING);
	return ret;
}

noinline void __down(semaphore *sem)
{
	__down_common(sem, TS_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

noinline int __down_interruptible(semaphore *sem)
{
	return __down_common(sem, TS_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

noinline int __down_killable(semaphore *sem)
{
	return __down_common(sem, TS_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

noinline int __down_timeout(semaphore *sem, long timeout)
{
	return __down_common(sem, TS_UNINTERRUPTIBLE, timeout);
}

}

void down(semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		__down(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}

int down_interruptible(semaphore *sem)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_interruptible(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_killable(semaphore *sem)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_killable(sem);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_timeout(semaphore *sem, long timeout)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_timeout(sem, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_trylock(semaphore *sem)
{
	unsigned long flags;
	int count;

	raw_spin_lock_irqsave(&sem->lock, flags);
	count = static_cast<int>(sem->count) - 1;
	if (likely(count >= 0))
		sem->count = static_cast<unsigned int>(count);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

void up(semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list))) {
		sem->count++;
	} else {
		semaphore_waiter *waiter = list_first_entry(&sem->wait_list, semaphore_waiter, list);

		list_del(&waiter->list);
		waiter->up = true;
		wake_q_add(&wake_q, waiter->task);
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	wake_up_q(&wake_q);
}
