// Timer queues: nodes ordered by a signed 64-bit expiry time in a cached
// red-black tree, so that the earliest expiry costs one load.
#pragma once

#include <vorna/rbtree.h>
#include <vorna/types.h>

struct timerqueue_node {
	rb_node node;
	s64 expires;
};

struct timer_queue {
	rb_root_cached root;	// leftmost is the earliest node
};

bool timerqueue_add(timer_queue *queue, timerqueue_node *node);
bool timerqueue_del(timer_queue *queue, timerqueue_node *node);
timerqueue_node *timerqueue_iterate_next(timerqueue_node *node);

// The earliest node, or null.
static inline timerqueue_node *timerqueue_getnext(const timer_queue *queue)
{
	rb_node *leftmost = rb_first_cached(&queue->root);

	return leftmost ? container_of(leftmost, &timerqueue_node::node) : nullptr;
}

// A node that is not queued has an empty tree node.
static inline void timerqueue_init(timerqueue_node *node)
{
	rb_clear_node(&node->node);
}

static inline void timerqueue_init_head(timer_queue *queue)
{
	queue->root = RB_ROOT_CACHED;
}
