// Wait queues: tasks sleeping until another context signals a change.
#pragma once

#include <vorna/list.h>
#include <vorna/sched.h>
#include <vorna/spinlock.h>

struct wait_queue_entry;
using wait_queue_func_t = int (*)(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

// An exclusive waiter counts against the number a wake-up may wake.
constexpr unsigned int WQ_FLAG_EXCLUSIVE = 0x01;

struct wait_queue_entry {
	unsigned int flags;
	void *private_;		// the sleeping task
	wait_queue_func_t func;
	list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	list_head head;
};

void init_waitqueue_head(wait_queue_head *wq_head);
void add_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
// Queued last; a wake-up of nr_exclusive wakes at most that many of these.
void add_wait_queue_exclusive(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
// Safe on an entry a wake-up has already taken off the queue.
void remove_wait_queue(wait_queue_head *wq_head, wait_queue_entry *wq_entry);
// Wakes the non-exclusive waiters and up to nr_exclusive exclusive ones.
void __wake_up(wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
// Wakes the task and takes its entry off the queue, so that it is woken once.
int autoremove_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

static inline void wake_up(wait_queue_head *wq_head) { __wake_up(wq_head, TS_NORMAL, 1, nullptr); }
static inline bool waitqueue_active(const wait_queue_head *wq_head) { return !list_empty(&wq_head->head); }

#define DEFINE_WAIT(name) \
	wait_queue_entry name = { 0, get_current(), autoremove_wake_function, LIST_HEAD_INIT(name.entry) }
