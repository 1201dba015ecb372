// A slot for one task waiting for a condition; the waker reads it under RCU so
// that the task record stays valid while it is woken.
#pragma once

#include <vorna/rcupdate.h>
#include <vorna/sched.h>

struct rcuwait {
	task_struct *task;
};

static inline void rcuwait_init(rcuwait *w) { w->task = nullptr; }

// Publishes the current task before the caller sets its state and tests its condition.
static inline void prepare_to_rcuwait(rcuwait *w) { rcu_assign_pointer(w->task, get_current()); }

static inline void finish_rcuwait(rcuwait *w)
{
	rcu_assign_pointer(w->task, nullptr);
	__set_current_state(TS_RUNNING);
}

// Wakes the waiting task, if any; true when there was one.
static inline bool rcuwait_wake_up(rcuwait *w)
{
	// Orders the waker's condition change before the read of the slot.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rcu_read_lock();
	task_struct *task = rcu_dereference(w->task);
	bool woken = task && wake_up_process(task);
	rcu_read_unlock();
	return woken;
}
