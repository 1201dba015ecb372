// Timer queues.
#include <vorna/panic.h>
#include <vorna/timerqueue.h>

namespace {

timerqueue_node *entry(rb_node *n)
{
	return container_of(n, &timerqueue_node::node);
}

// Equal expiry times are not "less", so they go right and keep their order.
bool expires_before(rb_node *a, const rb_node *b)
{
	return entry(a)->expires < entry(const_cast<rb_node *>(b))->expires;
}

}

// True when the node became the earliest.
bool timerqueue_add(timer_queue *queue, timerqueue_node *node)
{
	WARN_ON_ONCE(!rb_node_is_empty(&node->node));
	return rb_add_cached(&node->node, &queue->root, expires_before);
}

// True when nodes remain queued. An unqueued node is left alone: its child
// links may still name nodes of the tree it was last on, and erasing through
// them would corrupt the queue.
bool timerqueue_del(timer_queue *queue, timerqueue_node *node)
{
	if (!WARN_ON_ONCE(rb_node_is_empty(&node->node))) {
		rb_erase_cached(&node->node, &queue->root);
		rb_clear_node(&node->node);
	}
	return !rb_root_is_empty(&queue->root.root);
}

timerqueue_node *timerqueue_iterate_next(timerqueue_node *node)
{
	if (!node)
		return nullptr;

	rb_node *next = rb_next(&node->node);

	return next ? entry(next) : nullptr;
}
