#include <vorna/errno.h>
#include <vorna/task_work.h>

int task_work_add(task_struct *task, callback_head *work, task_work_notify_mode notify)
{
	// Stand-in: no task exit or return-to-user work runs yet; the callback
	// would never be called, so it is refused.
	return -ESRCH;
}

callback_head *task_work_cancel_func(task_struct *task, void (*func)(callback_head *))
{
	// Stand-in: nothing can have been queued (task_work_add refuses).
	return nullptr;
}

void task_work_run()
{
	// Stand-in: task_work_add refuses every callback, so none is ever queued.
}
