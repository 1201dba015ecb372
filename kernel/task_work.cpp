// Task work: a lock-free push onto the task's list, the whole list taken by
// its owner and run in its own context.
#include <vorna/errno.h>
#include <vorna/irq_work.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/spinlock.h>
#include <vorna/task_work.h>

#include "internals.h"

// In place of a list: the task has run its last work and takes no more.
static callback_record work_closed_marker;

static void nmi_notify_noop(irq_work *) {}

// Takes the CPU through an interrupt return, where the resume flag is seen.
static DEFINE_PER_CPU(irq_work, nmi_notify_work) = IRQ_WORK_INIT(nmi_notify_noop);

static callback_record *load_list(task_struct *t)
{
	return __atomic_load_n(&t->work_list, __ATOMIC_ACQUIRE);
}

bool task_work_pending(task_struct *task)
{
	callback_record *w = load_list(task);

	return w && w != &work_closed_marker;
}

int task_work_add(task_struct *task, callback_record *work, task_work_notify_mode notify)
{
	if (notify == TWN_NMI_CURRENT && WARN_ON_ONCE(task != get_current()))
		return -EINVAL;

	callback_record *head = load_list(task);
	do {
		if (head == &work_closed_marker)
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->work_list, &head, work, false, __ATOMIC_ACQ_REL,
					      __ATOMIC_ACQUIRE));

	unsigned long *flags = &task_thread_info(task)->flags;
	switch (notify) {
	case TWN_NONE:
		break;
	case TWN_RESUME:
		if (!(__atomic_fetch_or(flags, WORK_NOTIFY_RESUME, __ATOMIC_SEQ_CST) & WORK_NOTIFY_RESUME))
			kick_process(task);
		break;
	case TWN_SIGNAL:
		if (!(__atomic_fetch_or(flags, WORK_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST) & WORK_NOTIFY_SIGNAL) &&
		    !wake_up_state(task, TS_INTERRUPTIBLE))
			kick_process(task);
		break;
	case TWN_SIGNAL_NO_IPI:
		if (!(__atomic_fetch_or(flags, WORK_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST) & WORK_NOTIFY_SIGNAL))
			wake_up_state(task, TS_INTERRUPTIBLE);
		break;
	case TWN_NMI_CURRENT:
		__atomic_fetch_or(flags, WORK_NOTIFY_RESUME, __ATOMIC_SEQ_CST);
		irq_work_queue(this_cpu_ptr(&nmi_notify_work));
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

callback_record *task_work_cancel_match(task_struct *task, bool (*match)(callback_record *, void *), void *data)
{
	// Nothing queued: no need to disturb the task.
	if (!load_list(task))
		return nullptr;

	unsigned long flags;
	callback_record **pprev = &task->work_list;
	callback_record *work;

	raw_spin_lock_irqsave(&task->prio_lock, flags);
	work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
	while (work && work != &work_closed_marker) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
		} else if (__atomic_compare_exchange_n(pprev, &work, work->next, false, __ATOMIC_ACQ_REL,
						       __ATOMIC_ACQUIRE)) {
			break;
		}
		// A failed exchange left the link's new value in work: go on from there.
	}
	raw_spin_unlock_irqrestore(&task->prio_lock, flags);
	return work == &work_closed_marker ? nullptr : work;
}

static bool match_func(callback_record *cb, void *data)
{
	return reinterpret_cast<void *>(cb->func) == data;
}

callback_record *task_work_cancel_func(task_struct *task, void (*func)(callback_record *))
{
	return task_work_cancel_match(task, match_func, reinterpret_cast<void *>(func));
}

static bool match_entry(callback_record *cb, void *data)
{
	return cb == data;
}

bool task_work_cancel(task_struct *task, callback_record *cb)
{
	return task_work_cancel_match(task, match_entry, cb) == cb;
}

void task_work_run()
{
	task_struct *task = get_current();

	for (;;) {
		callback_record *work = load_list(task);
		callback_record *repl;
		if (work == &work_closed_marker)
			return;
		do {
			repl = nullptr;
			// The last look of an exiting task closes the list.
			if (!work) {
				if (!(task->flags & TASK_EXITING))
					return;
				repl = &work_closed_marker;
			}
		} while (!__atomic_compare_exchange_n(&task->work_list, &work, repl, false, __ATOMIC_ACQ_REL,
						      __ATOMIC_ACQUIRE));
		if (!work)
			return;

		// A cancel that began before the list was taken may still be
		// unlinking from it: wait for it to finish.
		raw_spin_lock_irq(&task->prio_lock);
		raw_spin_unlock_irq(&task->prio_lock);

		do {
			callback_record *next = work->next;
			work->func(work);
			work = next;
			__cond_resched();
		} while (work);
	}
}
