// Completions: a count of signalled events that waiters consume, one each, or
// that complete_all opens for everybody until the owner re-arms it.
#pragma once

#include <vorna/swait.h>

struct completion {
	unsigned int done;		// events not yet consumed; all ones: completed for all
	swait_queue_head wait;		// its lock also guards done
};

#define COMPLETION_INITIALIZER(name) { 0, __SWAIT_QUEUE_HEAD_INITIALIZER((name).wait) }
#define DECLARE_COMPLETION(name) completion name = COMPLETION_INITIALIZER(name)
#define DECLARE_COMPLETION_ONSTACK(name) DECLARE_COMPLETION(name)

static inline void init_completion(completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

// Re-arms a completion after use; no waiter may be queued.
static inline void reinit_completion(completion *x) { x->done = 0; }

void complete(completion *x);
// As complete, hinting that the waiter run on the waker's processor.
void complete_on_current_cpu(completion *x);
void complete_all(completion *x);

void wait_for_completion(completion *x);
// The sleep counts as waiting for I/O.
void wait_for_completion_io(completion *x);
// 0 when the time ran out, else the jiffies left (at least 1).
unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout);
// 0, or -ERESTARTSYS when a signal interrupted the wait (no event consumed).
int wait_for_completion_interruptible(completion *x);
// -ERESTARTSYS, 0 when the time ran out, or the jiffies left.
long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout);
int wait_for_completion_killable(completion *x);
long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);
int wait_for_completion_state(completion *x, unsigned int state);
// Consumes one event without sleeping; false when there was none.
bool try_wait_for_completion(completion *x);
// Whether an event is pending; a complete() still running elsewhere has
// finished with the completion once this returns true.
bool completion_done(completion *x);
