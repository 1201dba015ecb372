// Task work: callbacks run in a task's own context before it returns to user
// mode, when it handles signals, or when it exits.
#pragma once

#include <vorna/types.h>

struct task_struct;

// Embedded by the requester in its own record; the task links it only while queued.
struct callback_record {
	callback_record *next;
	void (*func)(callback_record *head);
};
// The name the interrupt-thread code knows the record by.
using callback_head = callback_record;

// How the task learns of new work.
enum task_work_notify_mode {
	TWN_NONE = 0,		// queue only; run at the task's next run point
	TWN_RESUME = 1,		// before the return to user mode
	TWN_SIGNAL = 2,		// breaks interruptible waits like a signal
	TWN_SIGNAL_NO_IPI = 3,	// as TWN_SIGNAL, without interrupting another CPU
	TWN_NMI_CURRENT = 4,	// from NMI context, current task only
	TWA_NONE = TWN_NONE,
};

// Queues work on task: 0, -ESRCH (its list is closed: it has exited), or
// -EINVAL (TWN_NMI_CURRENT for another task).
int task_work_add(task_struct *task, callback_record *work, task_work_notify_mode notify);
// Removes and returns the first queued entry match accepts, or null.
callback_record *task_work_cancel_match(task_struct *task, bool (*match)(callback_record *, void *), void *data);
// Removes the first queued callback with this function; it or null.
callback_record *task_work_cancel_func(task_struct *task, void (*func)(callback_record *));
// True when that very entry was queued and is now removed.
bool task_work_cancel(task_struct *task, callback_record *cb);
// Runs the current task's queued work until none is left; after the run that
// finds nothing with TASK_EXITING set, the list is closed.
void task_work_run();

// Work is queued on the current task.
bool task_work_pending(task_struct *task);
