// Reader-writer semaphores. There is no spinning on the owner: a contended task
// queues and sleeps at once. Readers at the head of the queue are granted
// together, in one count update, before any of them runs.
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/panic.h>
#include <vorna/rwsem.h>
#include <vorna/sched.h>

namespace {

enum rwsem_waiter_type { RWSEM_WAITING_FOR_WRITE = 0, RWSEM_WAITING_FOR_READ = 1 };

enum rwsem_wake_type {
	RWSEM_WAKE_ANY = 0,		// a writer at the head may be woken
	RWSEM_WAKE_READERS = 1,		// only readers
	RWSEM_WAKE_READ_OWNED = 2,	// the caller holds a read grant already
};

struct rwsem_waiter {
	list_head list;
	task_struct *task;	// a granted reader finds null here
	rwsem_waiter_type type;
	unsigned long timeout;	// jiffies after which a hand-off may be demanded
	bool handoff_set;
};

constexpr unsigned int MAX_READERS_WAKEUP = 0x100;
constexpr unsigned long RWSEM_WAIT_TIMEOUT = 1;	// jiffies: 10 ms

void rwsem_set_owner(rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, reinterpret_cast<long>(get_current()));
}

void rwsem_clear_owner(rw_semaphore *sem)
{
	__atomic_store_n(&sem->owner.counter, 0l, __ATOMIC_RELEASE);
}

void __rwsem_set_reader_owned(rw_semaphore *sem, task_struct *owner)
{
	atomic_long_set(&sem->owner, static_cast<long>(reinterpret_cast<unsigned long>(owner) |
						       RWSEM_READER_OWNED));
}

void rwsem_set_reader_owned(rw_semaphore *sem) { __rwsem_set_reader_owned(sem, get_current()); }

bool is_rwsem_reader_owned(rw_semaphore *sem)
{
	return atomic_long_read(&sem->owner) & RWSEM_READER_OWNED;
}

rwsem_waiter *rwsem_first_waiter(rw_semaphore *sem)
{
	return list_first_entry(&sem->wait_list, rwsem_waiter, list);
}

bool rwsem_read_trylock(rw_semaphore *sem, int *cntp)
{
	*cntp = __atomic_add_fetch(&sem->count.counter, RWSEM_READER_BIAS, __ATOMIC_ACQUIRE);
	// A reader count overflowed into the sign bit: every reader takes the slow path.
	WARN_ON_ONCE(*cntp < 0);
	if (!(*cntp & RWSEM_READ_FAILED_MASK)) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	return false;
}

bool rwsem_write_trylock(rw_semaphore *sem)
{
	int tmp = 0;

	if (atomic_try_cmpxchg_acquire(&sem->count, &tmp, RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return true;
	}
	return false;
}

// Called with the wait lock held and a non-empty list.
void rwsem_mark_wake(rw_semaphore *sem, rwsem_wake_type wake_type, wake_list *wake_q)
{
	rwsem_waiter *waiter = rwsem_first_waiter(sem), *tmp;
	int oldcount, woken = 0, adjustment = 0;
	list_head wlist;

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		// The writer competes for the lock when it runs; others may take it first.
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	if (atomic_read(&sem->count) < 0)
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		// Grant the first reader before anyone can see the lock as free.
		adjustment = RWSEM_READER_BIAS;
		oldcount = atomic_fetch_add(adjustment, &sem->count);
		if (unlikely(oldcount & RWSEM_WRITER_LOCKED)) {
			// A writer took the lock first; after a tick the reader demands it next.
			if (time_after(jiffies, waiter->timeout)) {
				if (!(oldcount & RWSEM_FLAG_HANDOFF))
					adjustment -= RWSEM_FLAG_HANDOFF;
				waiter->handoff_set = true;
			}
			atomic_add(-adjustment, &sem->count);
			return;
		}
		__rwsem_set_reader_owned(sem, waiter->task);
	}

	// Take the queued readers, in order, up to the batch limit; writers stay.
	INIT_LIST_HEAD(&wlist);
	list_head *pos, *n;
	list_for_each_safe(pos, n, &sem->wait_list) {
		tmp = list_entry(pos, rwsem_waiter, list);
		if (tmp->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&tmp->list, &wlist);
		if (woken >= static_cast<int>(MAX_READERS_WAKEUP))
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	oldcount = atomic_read(&sem->count);
	if (list_empty(&sem->wait_list)) {
		adjustment -= RWSEM_FLAG_WAITERS;
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	} else if (woken && (oldcount & RWSEM_FLAG_HANDOFF)) {
		adjustment -= RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		atomic_add(adjustment, &sem->count);

	list_for_each_safe(pos, n, &wlist) {
		tmp = list_entry(pos, rwsem_waiter, list);
		task_struct *t = tmp->task;

		get_task_struct(t);
		// Once task is null the waiter may return and its record go away.
		__atomic_store_n(&tmp->task, nullptr, __ATOMIC_RELEASE);
		wake_q_add_safe(wake_q, t);
	}
}

// Removes a waiter that gives up, under the wait lock; releases the wait lock
// and wakes whoever should now run.
void rwsem_del_wake_waiter(rw_semaphore *sem, rwsem_waiter *waiter, wake_list *wake_q)
{
	bool first = rwsem_first_waiter(sem) == waiter;

	list_del(&waiter->list);
	if (list_empty(&sem->wait_list))
		atomic_andnot(RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF, &sem->count);
	else if (first)
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(wake_q);
}

// The write-lock attempt of a queued writer, under the wait lock.
bool rwsem_try_write_lock(rw_semaphore *sem, rwsem_waiter *waiter)
{
	rwsem_waiter *first = rwsem_first_waiter(sem);
	int count = atomic_read(&sem->count), n;

	do {
		bool has_handoff = count & RWSEM_FLAG_HANDOFF;

		if (has_handoff && first->handoff_set && first != waiter)
			return false;
		n = count;
		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff || (!rt_or_dl_task(waiter->task) &&
					    !time_after(jiffies, waiter->timeout)))
				return false;
			n |= RWSEM_FLAG_HANDOFF;
		} else {
			n |= RWSEM_WRITER_LOCKED;
			n &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				n &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!atomic_try_cmpxchg_acquire(&sem->count, &count, n));

	if (n & RWSEM_FLAG_HANDOFF) {
		first->handoff_set = true;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

int rwsem_down_read_slowpath(rw_semaphore *sem, int count, unsigned int state)
{
	int adjustment = -RWSEM_READER_BIAS;
	int rcnt = count >> RWSEM_READER_SHIFT;
	rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	// No stealing from a reader-owned lock that has other readers.
	if (is_rwsem_reader_owned(sem) && rcnt > 1 && !(count & RWSEM_WRITER_LOCKED))
		goto queue;

	if (!(count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		// Our bias is in the count and no writer holds or demands the lock.
		rwsem_set_reader_owned(sem);
		if (rcnt == 1 && (count & RWSEM_FLAG_WAITERS)) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
		}
		return 0;
	}

queue:
	waiter.task = get_current();
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		// Nobody queued and no writer: the bias we added is a grant.
		if (!(atomic_read(&sem->count) & RWSEM_WRITER_LOCKED)) {
			__atomic_thread_fence(__ATOMIC_ACQUIRE);
			raw_spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);

	count = atomic_add_return(adjustment, &sem->count);
	if (!(count & RWSEM_WRITER_LOCKED))
		rwsem_mark_wake(sem, static_cast<unsigned int>(count) >= RWSEM_READER_BIAS ?
				RWSEM_WAKE_READERS : RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);

	set_current_state(state);
	for (;;) {
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (signal_pending_state(state, get_current())) {
			raw_spin_lock_irq(&sem->wait_lock);
			if (waiter.task) {
				__set_current_state(TS_RUNNING);
				rwsem_del_wake_waiter(sem, &waiter, &wake_q);
				return -EINTR;
			}
			// Granted while we noticed the signal: keep the lock.
			raw_spin_unlock_irq(&sem->wait_lock);
			break;
		}
		schedule_preempt_disabled();
		set_current_state(state);
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

int rwsem_down_write_slowpath(rw_semaphore *sem, unsigned int state)
{
	rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	waiter.task = get_current();
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	raw_spin_lock_irq(&sem->wait_lock);
	list_add_tail(&waiter.list, &sem->wait_list);

	if (rwsem_first_waiter(sem) == &waiter) {
		atomic_or(RWSEM_FLAG_WAITERS, &sem->count);
	} else {
		int count = atomic_read(&sem->count);

		// Queued behind readers while no writer holds the lock: wake them
		// rather than sleep with a wake-up pending.
		if (!(count & RWSEM_WRITER_LOCKED)) {
			rwsem_mark_wake(sem, static_cast<unsigned int>(count) >= RWSEM_READER_BIAS ?
					RWSEM_WAKE_READERS : RWSEM_WAKE_ANY, &wake_q);
			if (!wake_q_empty(&wake_q)) {
				raw_spin_unlock_irq(&sem->wait_lock);
				wake_up_q(&wake_q);
				raw_spin_lock_irq(&sem->wait_lock);
			}
		}
	}

	set_current_state(state);
	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		if (signal_pending_state(state, get_current()))
			goto out_nolock;
		schedule_preempt_disabled();
		set_current_state(state);
		raw_spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TS_RUNNING);
	raw_spin_unlock_irq(&sem->wait_lock);
	return 0;

out_nolock:
	__set_current_state(TS_RUNNING);
	raw_spin_lock_irq(&sem->wait_lock);
	rwsem_del_wake_waiter(sem, &waiter, &wake_q);
	return -EINTR;
}

void rwsem_wake(rw_semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

int __down_read_common(rw_semaphore *sem, unsigned int state)
{
	int count;

	if (!rwsem_read_trylock(sem, &count))
		return rwsem_down_read_slowpath(sem, count, state);
	return 0;
}

int __down_write_common(rw_semaphore *sem, unsigned int state)
{
	if (!rwsem_write_trylock(sem))
		return rwsem_down_write_slowpath(sem, state);
	return 0;
}

}

void __init_rwsem(rw_semaphore *sem, const char *name, lock_class_key *key)
{
	(void)name;
	(void)key;
	atomic_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

void down_read(rw_semaphore *sem)
{
	__down_read_common(sem, TS_UNINTERRUPTIBLE);
}

int down_read_interruptible(rw_semaphore *sem)
{
	return __down_read_common(sem, TS_INTERRUPTIBLE) ? -EINTR : 0;
}

int down_read_killable(rw_semaphore *sem)
{
	return __down_read_common(sem, TS_KILLABLE) ? -EINTR : 0;
}

int down_read_trylock(rw_semaphore *sem)
{
	int tmp = atomic_read(&sem->count);

	while (!(tmp & RWSEM_READ_FAILED_MASK)) {
		if (atomic_try_cmpxchg_acquire(&sem->count, &tmp, tmp + RWSEM_READER_BIAS)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	}
	return 0;
}

void down_write(rw_semaphore *sem)
{
	__down_write_common(sem, TS_UNINTERRUPTIBLE);
}

int down_write_killable(rw_semaphore *sem)
{
	return __down_write_common(sem, TS_KILLABLE) ? -EINTR : 0;
}

int down_write_trylock(rw_semaphore *sem)
{
	return rwsem_write_trylock(sem);
}

void up_read(rw_semaphore *sem)
{
	int tmp = atomic_sub_return(RWSEM_READER_BIAS, &sem->count);

	// The last reader leaves while others wait (bits 2-7 do not matter).
	if (unlikely((tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
}

void up_write(rw_semaphore *sem)
{
	rwsem_clear_owner(sem);
	int tmp = atomic_fetch_sub(RWSEM_WRITER_LOCKED, &sem->count);

	if (unlikely(tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
}

void downgrade_write(rw_semaphore *sem)
{
	DEFINE_WAKE_Q(wake_q);
	int tmp = atomic_fetch_add(-RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS, &sem->count);

	rwsem_set_reader_owned(sem);
	if (tmp & RWSEM_FLAG_WAITERS) {
		unsigned long flags;

		raw_spin_lock_irqsave(&sem->wait_lock, flags);
		if (!list_empty(&sem->wait_list))
			rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
		raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
		wake_up_q(&wake_q);
	}
}
