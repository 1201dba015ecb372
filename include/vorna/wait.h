// Wait queues: tasks sleeping until another context signals that the condition
// they wait for may have changed.
#pragma once

#include <vorna/errno.h>
#include <vorna/list.h>
#include <vorna/sched.h>
#include <vorna/spinlock.h>

struct lock_class_key;
struct wait_entry;

// A wake function: negative stops the wake-up walk, 0 means the entry was not
// woken, positive that it was. The key is the waker's, passed through unchanged.
using wait_queue_func_t = int (*)(wait_entry *entry, unsigned int mode, int flags, void *key);

// A woken exclusive entry counts against the wake-up's budget.
constexpr unsigned int WAIT_ENTRY_EXCLUSIVE = 0x01;
// Set by woken_wake_function, consumed by wait_woken.
constexpr unsigned int WAIT_ENTRY_WOKEN = 0x02;
// Free for the queue owner's wake function to tell kinds of waiters apart.
constexpr unsigned int WAIT_ENTRY_CUSTOM = 0x04;
// Kept at the front of the queue, ahead of every other entry.
constexpr unsigned int WAIT_ENTRY_PRIORITY = 0x10;

struct wait_entry {
	unsigned int flags;
	void *private_;			// the task to wake, for the standard wake functions
	wait_queue_func_t wake_fn;
	list_head link;			// points to itself while not queued
};

// Entries in wake-up order: priority entries, then non-exclusive ones (newest
// first), then exclusive ones (oldest first).
struct wait_queue_head {
	spinlock_t lock;
	list_head entries;
};

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) \
	{ { __RAW_SPIN_LOCK_UNLOCKED }, LIST_HEAD_INIT((name).entries) }
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

void __init_waitqueue_head(wait_queue_head *head, const char *name, lock_class_key *key);
static inline void init_waitqueue_head(wait_queue_head *head) { __init_waitqueue_head(head, nullptr, nullptr); }

int default_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key);
// Wakes the task and takes its entry off the queue, so that it is woken once.
int autoremove_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key);
// Flags the entry woken and wakes the task; the entry stays queued (wait_woken).
int woken_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key);

// An unqueued entry for the current task, woken by autoremove_wake_function.
void init_wait_entry(wait_entry *entry, int flags);

#define DEFINE_WAIT_FUNC(name, function) \
	wait_entry name = { 0, get_current(), function, LIST_HEAD_INIT(name.link) }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

void add_wait_queue(wait_queue_head *head, wait_entry *entry);
void add_wait_queue_exclusive(wait_queue_head *head, wait_entry *entry);
void add_wait_queue_priority(wait_queue_head *head, wait_entry *entry);
// 0, or -EBUSY when the queue already starts with a priority entry.
[[nodiscard]] int add_wait_queue_priority_exclusive(wait_queue_head *head, wait_entry *entry);
// Leaves the entry's link poisoned: it must be initialised again before reuse.
void remove_wait_queue(wait_queue_head *head, wait_entry *entry);

// Wakes the non-exclusive entries ahead of the exclusive ones, and exclusive ones
// until nr_exclusive of them were woken (0: all); returns how many exclusive
// entries were woken.
int __wake_up(wait_queue_head *head, unsigned int mode, int nr_exclusive, void *key);
// The caller holds head->lock.
void __wake_up_locked(wait_queue_head *head, unsigned int mode, int nr);
void __wake_up_locked_key(wait_queue_head *head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(wait_queue_head *head, unsigned int mode, void *key);
// One exclusive waiter, hinting that the waker sleeps soon; a null head is a no-op.
void __wake_up_sync_key(wait_queue_head *head, unsigned int mode, void *key);
void __wake_up_sync(wait_queue_head *head, unsigned int mode);
void __wake_up_on_current_cpu(wait_queue_head *head, unsigned int mode, void *key);
// Tells poll waiters that the head's memory is about to be freed.
void __wake_up_pollfree(wait_queue_head *head);

static inline void wake_up(wait_queue_head *head) { __wake_up(head, TS_NORMAL, 1, nullptr); }
static inline void wake_up_nr(wait_queue_head *head, int nr) { __wake_up(head, TS_NORMAL, nr, nullptr); }
static inline void wake_up_all(wait_queue_head *head) { __wake_up(head, TS_NORMAL, 0, nullptr); }
static inline void wake_up_locked(wait_queue_head *head) { __wake_up_locked(head, TS_NORMAL, 1); }
static inline void wake_up_all_locked(wait_queue_head *head) { __wake_up_locked(head, TS_NORMAL, 0); }
static inline void wake_up_interruptible(wait_queue_head *head)
{
	__wake_up(head, TS_INTERRUPTIBLE, 1, nullptr);
}
static inline void wake_up_interruptible_all(wait_queue_head *head)
{
	__wake_up(head, TS_INTERRUPTIBLE, 0, nullptr);
}
static inline void wake_up_interruptible_sync(wait_queue_head *head) { __wake_up_sync(head, TS_INTERRUPTIBLE); }

// Whether anyone waits, tested without the lock: a waker that changed the
// condition must order that change before the test (wq_has_sleeper does).
static inline bool waitqueue_active(const wait_queue_head *head) { return !list_empty(&head->entries); }

static inline bool wq_has_sleeper(const wait_queue_head *head)
{
	// Pairs with the barrier after the sleeper's state store in prepare_to_wait.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(head);
}

// The sleeping side: queue the entry and set the task state, test the
// condition, sleep, repeat; then finish_wait.
void prepare_to_wait(wait_queue_head *head, wait_entry *entry, unsigned int state);
// True when this call queued the entry on an empty queue.
bool prepare_to_wait_exclusive(wait_queue_head *head, wait_entry *entry, unsigned int state);
// 0, or -ERESTARTSYS (entry taken off) when a signal interrupts a sleep in state.
long prepare_to_wait_event(wait_queue_head *head, wait_entry *entry, unsigned int state);
void finish_wait(wait_queue_head *head, wait_entry *entry);
// The caller holds head->lock (taken with spin_lock, or spin_lock_irq for the
// _irq form); 0 after a sleep, -ERESTARTSYS when a signal is pending.
int do_wait_intr(wait_queue_head *head, wait_entry *entry);
int do_wait_intr_irq(wait_queue_head *head, wait_entry *entry);
// Sleeps unless woken_wake_function already flagged the entry; the timeout left.
long wait_woken(wait_entry *entry, unsigned int state, long timeout);

// The event wait: sleeps in state on head until cond() holds, sleeping with
// sleep(timeout) -> timeout left. Returns the timeout left (at least 1 once the
// condition holds, 0 when the time ran out first), or -ERESTARTSYS when a signal
// interrupts a sleep in state.
template <typename Cond, typename Sleep>
long ___wait_event(wait_queue_head *head, Cond cond, unsigned int state, bool exclusive, long timeout,
		   Sleep sleep)
{
	wait_entry entry;

	init_wait_entry(&entry, exclusive ? WAIT_ENTRY_EXCLUSIVE : 0);
	for (;;) {
		long intr = prepare_to_wait_event(head, &entry, state);

		if (cond()) {
			if (!timeout)
				timeout = 1;
			break;
		}
		if ((state & (TS_INTERRUPTIBLE | TS_WAKEKILL)) && intr) {
			timeout = intr;
			break;
		}
		if (!timeout)
			break;
		timeout = sleep(timeout);
	}
	finish_wait(head, &entry);
	return timeout;
}

template <typename Cond>
long __wait_event(wait_queue_head *head, Cond cond, unsigned int state, bool exclusive)
{
	return ___wait_event(head, cond, state, exclusive, MAX_SCHEDULE_TIMEOUT, [](long t) {
		schedule();
		return t;
	});
}

template <typename Cond>
long __wait_event_timeout(wait_queue_head *head, Cond cond, unsigned int state, long timeout)
{
	if (cond())
		return timeout ? timeout : 1;
	return ___wait_event(head, cond, state, false, timeout, schedule_timeout);
}

template <typename Cond> void wait_event(wait_queue_head *head, Cond cond)
{
	if (!cond())
		__wait_event(head, cond, TS_UNINTERRUPTIBLE, false);
}

// 0, or -ERESTARTSYS.
template <typename Cond> int wait_event_interruptible(wait_queue_head *head, Cond cond)
{
	return cond() ? 0 : __wait_event(head, cond, TS_INTERRUPTIBLE, false) < 0 ? -ERESTARTSYS : 0;
}

template <typename Cond> int wait_event_interruptible_exclusive(wait_queue_head *head, Cond cond)
{
	return cond() ? 0 : __wait_event(head, cond, TS_INTERRUPTIBLE, true) < 0 ? -ERESTARTSYS : 0;
}

template <typename Cond> int wait_event_killable(wait_queue_head *head, Cond cond)
{
	return cond() ? 0 : __wait_event(head, cond, TS_KILLABLE, false) < 0 ? -ERESTARTSYS : 0;
}

// 0 when the time ran out with the condition false, else the jiffies left (at least 1).
template <typename Cond> long wait_event_timeout(wait_queue_head *head, Cond cond, long timeout)
{
	return __wait_event_timeout(head, cond, TS_UNINTERRUPTIBLE, timeout);
}

// As wait_event_timeout, or -ERESTARTSYS.
template <typename Cond> long wait_event_interruptible_timeout(wait_queue_head *head, Cond cond, long timeout)
{
	return __wait_event_timeout(head, cond, TS_INTERRUPTIBLE, timeout);
}
