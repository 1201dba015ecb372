// Wait queues. The queue lock orders a waker's scan against a sleeper joining or
// leaving, so an entry is woken at most once and never after it left.
#include <vorna/wait.h>

void init_waitqueue_head(wait_queue_head *wq_head)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

void add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	unsigned long flags;

	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	list_add(&wq_entry->entry, &wq_head->head);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void add_wait_queue_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	unsigned long flags;

	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	list_add_tail(&wq_entry->entry, &wq_head->head);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void remove_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry)
{
	unsigned long flags;

	spin_lock_irqsave(&wq_head->lock, flags);
	list_del_init(&wq_entry->entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;
	list_head *pos, *next;

	spin_lock_irqsave(&wq_head->lock, flags);
	for (pos = wq_head->head.next; pos != &wq_head->head; pos = next) {
		next = pos->next;	// the callback may take the entry off
		wait_queue_entry *curr = container_of(pos, &wait_queue_entry::entry);
		unsigned int exclusive = curr->flags & WQ_FLAG_EXCLUSIVE;
		int woken = curr->func(curr, mode, 0, key);
		if (woken < 0)
			break;
		if (woken && exclusive && !--nr_exclusive)
			break;
	}
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	return try_to_wake_up(static_cast<task_struct *>(wq_entry->private_), mode, flags);
}

int autoremove_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	int ret = default_wake_function(wq_entry, mode, flags, key);

	if (ret)
		list_del_init(&wq_entry->entry);
	return ret;
}
