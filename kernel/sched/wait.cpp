// Wait queues. The queue lock orders a waker's walk against sleepers joining or
// leaving, so an entry is woken at most once per walk and never after it left.
#include <vorna/kthread.h>
#include <vorna/wait.h>

#include "sched.h"

namespace {

// The poll mask of __wake_up_pollfree: a hang-up, and the head is going away.
constexpr unsigned long POLLHUP = 0x10;
constexpr unsigned long POLLFREE = 0x4000;

unsigned int entry_flags(const wait_entry *entry) { return __atomic_load_n(&entry->flags, __ATOMIC_RELAXED); }

// Behind the leading priority entries: the front of the non-priority section.
void __add_wait_queue(wait_queue_head *head, wait_entry *entry)
{
	list_head *pos = &head->entries;

	while (pos->next != &head->entries &&
	       (entry_flags(container_of(pos->next, &wait_entry::link)) & WAIT_ENTRY_PRIORITY))
		pos = pos->next;
	list_add(&entry->link, pos);
}

void __add_wait_queue_entry_tail(wait_queue_head *head, wait_entry *entry)
{
	list_add_tail(&entry->link, &head->entries);
}

int __wake_up_common(wait_queue_head *head, unsigned int mode, int nr_exclusive, int wake_flags, void *key)
{
	list_head *pos = head->entries.next;

	while (pos != &head->entries) {
		wait_entry *curr = container_of(pos, &wait_entry::link);
		// The wake function may unlink its own entry.
		list_head *next = pos->next;
		unsigned int flags = entry_flags(curr);
		int ret = curr->wake_fn(curr, mode, wake_flags, key);

		if (ret < 0)
			break;
		if (ret && (flags & WAIT_ENTRY_EXCLUSIVE) && !--nr_exclusive)
			break;
		pos = next;
	}
	return nr_exclusive;
}

int __wake_up_common_lock(wait_queue_head *head, unsigned int mode, int nr_exclusive, int wake_flags,
			  void *key)
{
	unsigned long flags;

	spin_lock_irqsave(&head->lock, flags);
	int left = __wake_up_common(head, mode, nr_exclusive, wake_flags, key);
	spin_unlock_irqrestore(&head->lock, flags);
	return nr_exclusive - left;
}

}

void __init_waitqueue_head(wait_queue_head *head, const char *name, lock_class_key *key)
{
	(void)name;
	(void)key;
	spin_lock_init(&head->lock);
	INIT_LIST_HEAD(&head->entries);
}

void init_wait_entry(wait_entry *entry, int flags)
{
	entry->flags = static_cast<unsigned int>(flags);
	entry->private_ = get_current();
	entry->wake_fn = autoremove_wake_function;
	INIT_LIST_HEAD(&entry->link);
}

void add_wait_queue(wait_queue_head *head, wait_entry *entry)
{
	unsigned long flags;

	entry->flags &= ~WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	__add_wait_queue(head, entry);
	spin_unlock_irqrestore(&head->lock, flags);
}

void add_wait_queue_exclusive(wait_queue_head *head, wait_entry *entry)
{
	unsigned long flags;

	entry->flags |= WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	__add_wait_queue_entry_tail(head, entry);
	spin_unlock_irqrestore(&head->lock, flags);
}

void add_wait_queue_priority(wait_queue_head *head, wait_entry *entry)
{
	unsigned long flags;

	entry->flags |= WAIT_ENTRY_PRIORITY;
	spin_lock_irqsave(&head->lock, flags);
	__add_wait_queue(head, entry);
	spin_unlock_irqrestore(&head->lock, flags);
}

int add_wait_queue_priority_exclusive(wait_queue_head *head, wait_entry *entry)
{
	unsigned long flags;
	int ret = 0;

	entry->flags |= WAIT_ENTRY_EXCLUSIVE | WAIT_ENTRY_PRIORITY;
	spin_lock_irqsave(&head->lock, flags);
	list_head *first = head->entries.next;
	if (first != &head->entries &&
	    (entry_flags(container_of(first, &wait_entry::link)) & WAIT_ENTRY_PRIORITY))
		ret = -EBUSY;
	else
		list_add(&entry->link, &head->entries);
	spin_unlock_irqrestore(&head->lock, flags);
	return ret;
}

void remove_wait_queue(wait_queue_head *head, wait_entry *entry)
{
	unsigned long flags;

	spin_lock_irqsave(&head->lock, flags);
	list_del(&entry->link);
	spin_unlock_irqrestore(&head->lock, flags);
}

int __wake_up(wait_queue_head *head, unsigned int mode, int nr_exclusive, void *key)
{
	return __wake_up_common_lock(head, mode, nr_exclusive, 0, key);
}

void __wake_up_locked(wait_queue_head *head, unsigned int mode, int nr)
{
	__wake_up_common(head, mode, nr, 0, nullptr);
}

void __wake_up_locked_key(wait_queue_head *head, unsigned int mode, void *key)
{
	__wake_up_common(head, mode, 1, 0, key);
}

void __wake_up_locked_sync_key(wait_queue_head *head, unsigned int mode, void *key)
{
	__wake_up_common(head, mode, 1, WAKE_SYNC, key);
}

void __wake_up_sync_key(wait_queue_head *head, unsigned int mode, void *key)
{
	if (unlikely(!head))
		return;
	__wake_up_common_lock(head, mode, 1, WAKE_SYNC, key);
}

void __wake_up_sync(wait_queue_head *head, unsigned int mode)
{
	__wake_up_sync_key(head, mode, nullptr);
}

void __wake_up_on_current_cpu(wait_queue_head *head, unsigned int mode, void *key)
{
	__wake_up_common_lock(head, mode, 1, WAKE_CURRENT_CPU, key);
}

void __wake_up_pollfree(wait_queue_head *head)
{
	__wake_up_common_lock(head, TS_NORMAL, 0, 0, reinterpret_cast<void *>(POLLHUP | POLLFREE));
	// Every poll waiter unlinks itself on POLLFREE; one left behind would touch
	// the freed head.
	WARN_ON_ONCE(waitqueue_active(head));
}

void prepare_to_wait(wait_queue_head *head, wait_entry *entry, unsigned int state)
{
	unsigned long flags;

	entry->flags &= ~WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	if (list_empty(&entry->link))
		__add_wait_queue(head, entry);
	set_current_state(state);
	spin_unlock_irqrestore(&head->lock, flags);
}

bool prepare_to_wait_exclusive(wait_queue_head *head, wait_entry *entry, unsigned int state)
{
	unsigned long flags;
	bool was_empty = false;

	entry->flags |= WAIT_ENTRY_EXCLUSIVE;
	spin_lock_irqsave(&head->lock, flags);
	if (list_empty(&entry->link)) {
		was_empty = list_empty(&head->entries);
		__add_wait_queue_entry_tail(head, entry);
	}
	set_current_state(state);
	spin_unlock_irqrestore(&head->lock, flags);
	return was_empty;
}

long prepare_to_wait_event(wait_queue_head *head, wait_entry *entry, unsigned int state)
{
	unsigned long flags;
	long ret = 0;

	spin_lock_irqsave(&head->lock, flags);
	if (signal_pending_state(state, get_current())) {
		// Off the queue, the entry cannot take a wake-up that another exclusive
		// waiter needs; the caller tests its condition before the result, so a
		// wake-up it already had is not lost.
		list_del_init(&entry->link);
		ret = -ERESTARTSYS;
	} else {
		if (list_empty(&entry->link)) {
			if (entry->flags & WAIT_ENTRY_EXCLUSIVE)
				__add_wait_queue_entry_tail(head, entry);
			else
				__add_wait_queue(head, entry);
		}
		set_current_state(state);
	}
	spin_unlock_irqrestore(&head->lock, flags);
	return ret;
}

void finish_wait(wait_queue_head *head, wait_entry *entry)
{
	unsigned long flags;

	__set_current_state(TS_RUNNING);
	// Without the lock: autoremove_wake_function's careful unlink lets us see a
	// completed removal; anything else is settled under the lock.
	if (!list_empty_careful(&entry->link)) {
		spin_lock_irqsave(&head->lock, flags);
		list_del_init(&entry->link);
		spin_unlock_irqrestore(&head->lock, flags);
	}
}

int do_wait_intr(wait_queue_head *head, wait_entry *entry)
{
	if (list_empty(&entry->link))
		__add_wait_queue_entry_tail(head, entry);
	set_current_state(TS_INTERRUPTIBLE);
	if (signal_pending(get_current()))
		return -ERESTARTSYS;
	spin_unlock(&head->lock);
	schedule();
	spin_lock(&head->lock);
	return 0;
}

int do_wait_intr_irq(wait_queue_head *head, wait_entry *entry)
{
	if (list_empty(&entry->link))
		__add_wait_queue_entry_tail(head, entry);
	set_current_state(TS_INTERRUPTIBLE);
	if (signal_pending(get_current()))
		return -ERESTARTSYS;
	spin_unlock_irq(&head->lock);
	schedule();
	spin_lock_irq(&head->lock);
	return 0;
}

int autoremove_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	int ret = default_wake_function(entry, mode, flags, key);

	if (ret)
		list_del_init_careful(&entry->link);
	return ret;
}

int woken_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	// Pairs with the barrier after wait_woken's clear: either the sleeper sees
	// the condition the caller changed, or this flag lands after its clear.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_fetch_or(&entry->flags, WAIT_ENTRY_WOKEN, __ATOMIC_RELAXED);
	return default_wake_function(entry, mode, flags, key);
}

long wait_woken(wait_entry *entry, unsigned int state, long timeout)
{
	// The state is set (with a full barrier) before the flag is read: a waker
	// that flags the entry after this point finds the task asleep and wakes it.
	set_current_state(state);
	if (!(entry_flags(entry) & WAIT_ENTRY_WOKEN) && !kthread_should_stop_or_park())
		timeout = schedule_timeout(timeout);
	__set_current_state(TS_RUNNING);
	// The clear comes before the caller tests its condition again.
	__atomic_fetch_and(&entry->flags, ~WAIT_ENTRY_WOKEN, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return timeout;
}
