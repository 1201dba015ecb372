// Simple wait queues. Wakers always unlink what they wake, with the careful
// unlink that lets finish_swait see a finished removal without the lock.
#include <vorna/errno.h>
#include <vorna/swait.h>

void __init_swait_queue_head(swait_queue_head *head, const char *name, lock_class_key *key)
{
	(void)name;
	(void)key;
	raw_spin_lock_init(&head->lock);
	INIT_LIST_HEAD(&head->entries);
}

void swake_up_locked(swait_queue_head *head, int wake_flags)
{
	if (list_empty(&head->entries))
		return;
	swait_entry *curr = container_of(head->entries.next, &swait_entry::link);
	try_to_wake_up(curr->task, TS_NORMAL, wake_flags);
	list_del_init_careful(&curr->link);
}

void swake_up_one(swait_queue_head *head)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&head->lock, flags);
	swake_up_locked(head, 0);
	raw_spin_unlock_irqrestore(&head->lock, flags);
}

void swake_up_all(swait_queue_head *head)
{
	LIST_HEAD(waking);

	raw_spin_lock_irq(&head->lock);
	// Waiters that queue from now on are not this call's to wake.
	list_splice_init(&head->entries, &waking);
	while (!list_empty(&waking)) {
		swait_entry *curr = container_of(waking.next, &swait_entry::link);

		wake_up_state(curr->task, TS_NORMAL);
		list_del_init_careful(&curr->link);
		if (list_empty(&waking))
			break;
		// Interrupts are held off for one wake-up at a time.
		raw_spin_unlock_irq(&head->lock);
		raw_spin_lock_irq(&head->lock);
	}
	raw_spin_unlock_irq(&head->lock);
}

namespace {

// The caller holds head->lock.
void __prepare_to_swait(swait_queue_head *head, swait_entry *entry, unsigned int state)
{
	entry->task = get_current();
	if (list_empty(&entry->link))
		list_add_tail(&entry->link, &head->entries);
	set_current_state(state);
}

}

void prepare_to_swait_exclusive(swait_queue_head *head, swait_entry *entry, unsigned int state)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&head->lock, flags);
	__prepare_to_swait(head, entry, state);
	raw_spin_unlock_irqrestore(&head->lock, flags);
}

long prepare_to_swait_event(swait_queue_head *head, swait_entry *entry, unsigned int state)
{
	unsigned long flags;
	long ret = 0;

	raw_spin_lock_irqsave(&head->lock, flags);
	if (signal_pending_state(state, get_current())) {
		// Off the queue, the entry cannot take a swake_up_one meant for another.
		list_del_init(&entry->link);
		ret = -ERESTARTSYS;
	} else {
		__prepare_to_swait(head, entry, state);
	}
	raw_spin_unlock_irqrestore(&head->lock, flags);
	return ret;
}

void finish_swait(swait_queue_head *head, swait_entry *entry)
{
	unsigned long flags;

	__set_current_state(TS_RUNNING);
	if (!list_empty_careful(&entry->link)) {
		raw_spin_lock_irqsave(&head->lock, flags);
		list_del_init(&entry->link);
		raw_spin_unlock_irqrestore(&head->lock, flags);
	}
}
