// Light-weight queue: producers push without a lock onto a lock-free list;
// dequeuers, serialised by a spin lock, take nodes in arrival order from a chain
// refilled from that list.
#pragma once

#include <vorna/llist.h>
#include <vorna/spinlock.h>

struct lwq {
	spinlock_t lock;
	// First node of a chain already in arrival order; null when empty, or
	// LWQ_REFILLING while a dequeuer moves the new nodes here.
	lockless_list_node *ready;
	lockless_list new_;
};

// Keeps a lock-free emptiness test from seeing the queue empty while a
// dequeuer moves nodes from new_ to ready.
#define LWQ_REFILLING (reinterpret_cast<lockless_list_node *>(1))

static inline void lwq_init(lwq *q)
{
	spin_lock_init(&q->lock);
	q->ready = nullptr;
	init_llist_head(&q->new_);
}

static inline bool lwq_empty(lwq *q)
{
	return !READ_ONCE(q->ready) && llist_empty(&q->new_);
}

// Queue a node; true when the queue may have been empty before.
static inline bool lwq_enqueue(lockless_list_node *n, lwq *q)
{
	return llist_add(n, &q->new_) && !READ_ONCE(q->ready);
}

lockless_list_node *__lwq_dequeue(lwq *q);
lockless_list_node *lwq_dequeue_all(lwq *q);
