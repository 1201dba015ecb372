// Light-weight queue dequeueing: nodes arrive newest first on the lock-free
// list; a dequeuer detaches that chain whole and reverses it into arrival order.
#include <vorna/lwq.h>

lockless_list_node *__lwq_dequeue(lwq *q)
{
	lockless_list_node *this_;

	if (lwq_empty(q))
		return nullptr;
	spin_lock(&q->lock);
	this_ = q->ready;
	if (!this_ && !llist_empty(&q->new_)) {
		// Seen as not empty while the nodes are between the two places.
		WRITE_ONCE(q->ready, LWQ_REFILLING);
		this_ = llist_reverse_order(llist_del_all(&q->new_));
		if (!this_)
			q->ready = nullptr;
	}
	if (this_)
		q->ready = this_->next;
	spin_unlock(&q->lock);
	return this_;
}

lockless_list_node *lwq_dequeue_all(lwq *q)
{
	lockless_list_node *r, *t, **ep;

	if (lwq_empty(q))
		return nullptr;
	spin_lock(&q->lock);
	r = q->ready;
	q->ready = nullptr;
	t = llist_del_all(&q->new_);
	spin_unlock(&q->lock);

	ep = &r;
	while (*ep)
		ep = &(*ep)->next;
	*ep = llist_reverse_order(t);
	return r;
}
