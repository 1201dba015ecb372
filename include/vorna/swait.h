// Simple wait queues: entries carry only the task to wake, every waiter is
// exclusive and woken in arrival order, and the raw lock is never held across a
// call into arbitrary code, so wake-ups are cheap and bounded.
#pragma once

#include <vorna/list.h>
#include <vorna/sched.h>
#include <vorna/spinlock.h>

struct lock_class_key;

struct swait_queue_head {
	raw_spinlock_t lock;
	list_head entries;		// oldest first
};

struct swait_entry {
	task_struct *task;
	list_head link;			// points to itself while not queued
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) { __RAW_SPIN_LOCK_UNLOCKED, LIST_HEAD_INIT((name).entries) }
#define DECLARE_SWAIT_QUEUE_HEAD(name) swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)
// An unqueued entry of the current task.
#define DECLARE_SWAITQUEUE(name) swait_entry name = { get_current(), LIST_HEAD_INIT(name.link) }

void __init_swait_queue_head(swait_queue_head *head, const char *name, lock_class_key *key);
static inline void init_swait_queue_head(swait_queue_head *head) { __init_swait_queue_head(head, nullptr, nullptr); }

// Whether anyone waits, tested without the lock.
static inline bool swait_active(const swait_queue_head *head) { return !list_empty(&head->entries); }

// Wakes the oldest waiter and unlinks it; the caller holds head->lock.
void swake_up_locked(swait_queue_head *head, int wake_flags);
void swake_up_one(swait_queue_head *head);
// Wakes every waiter queued when it starts, one per lock hold; interrupts must
// be enabled.
void swake_up_all(swait_queue_head *head);

// The sleeping side, as for wait queues: queue and set the task state, test the
// condition, sleep, repeat; then finish_swait.
void prepare_to_swait_exclusive(swait_queue_head *head, swait_entry *entry, unsigned int state);
// 0, or -ERESTARTSYS (entry taken off) when a signal interrupts a sleep in state.
long prepare_to_swait_event(swait_queue_head *head, swait_entry *entry, unsigned int state);
void finish_swait(swait_queue_head *head, swait_entry *entry);
