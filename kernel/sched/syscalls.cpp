// Scheduling system calls and the in-kernel policy changes.
#include "sched.h"

#include <arch/irqflags.h>
#include <vorna/errno.h>
#include <vorna/sched_param.h>

// The class moves the current task behind its peers, then the task schedules.
void do_sched_yield()
{
	rq_lock_state rf;
	rq *rq;

	local_irq_disable();
	rq = this_rq();
	rq_lock(rq, &rf);
	rq->curr->class_ops->yield_task(rq);
	rq_unlock(rq, &rf);
	// No reschedule on the way: schedule() follows at once.
	local_irq_enable();
	schedule();
}

void sched_set_fifo_low(task_struct *p)
{
	// Stand-in: no scheduling policies yet; every task is scheduled alike.
	(void)p;
}

void sched_set_fifo(task_struct *p)
{
	// Stand-in: no scheduling policies yet; every task is scheduled alike.
	(void)p;
}

int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param)
{
	// Stand-in: only the normal policy exists until the real-time and deadline
	// classes come, and every task already has it; others are refused.
	(void)p;
	if (policy != static_cast<int>(SCHED_NORMAL) || param->sched_priority)
		return -EINVAL;
	return 0;
}
