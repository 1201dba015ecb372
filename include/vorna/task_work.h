// Task work: callbacks run in a task's own context before it returns to user
// mode or when it exits.
#pragma once

#include <vorna/types.h>

struct task_struct;

struct callback_head {
	callback_head *next;
	void (*func)(callback_head *head);
};

// Notification modes of task_work_add.
enum task_work_notify_mode {
	TWA_NONE = 0,
};

// Runs the current task's queued callbacks.
void task_work_run();
// Queues work on task; 0 or a negative error.
int task_work_add(task_struct *task, callback_head *work, task_work_notify_mode notify);
// Removes the first queued callback with this function; it or null.
callback_head *task_work_cancel_func(task_struct *task, void (*func)(callback_head *));
// Runs the current task's queued callbacks until none is left.
void task_work_run();
