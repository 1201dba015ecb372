// The stop class: the per-processor stopper tasks, above every other class.
#include "sched.h"

#include <vorna/panic.h>
#include <vorna/sched_param.h>

static void enqueue_task_stop(rq *rq, task_struct *p, int flags)
{
	// Stand-in: no stopper tasks yet, so no task can be queued in this class.
	BUG();
}

static bool dequeue_task_stop(rq *rq, task_struct *p, int flags)
{
	// Stand-in: no stopper tasks yet, so no task can be queued in this class.
	BUG();
}

static task_struct *pick_task_stop(rq *rq)
{
	// Stand-in: no stopper tasks yet; the queue is always empty.
	return nullptr;
}

static int select_task_rq_stop(task_struct *p, int cpu, int flags)
{
	// Stand-in: no stopper tasks yet; a task stays where it is.
	return task_cpu(p);
}

DEFINE_SCHED_CLASS(stop) = {
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.pick_task = pick_task_stop,
	.select_task_rq = select_task_rq_stop,
	.set_cpus_allowed = set_cpus_allowed_common,
};

void sched_set_stop_task(int cpu, task_struct *stop)
{
	// Stand-in: the stop class is not built; the stopper asks for FIFO priority
	// 99, which it gets once real-time policies exist.
	sched_param param = {.sched_priority = MAX_RT_PRIO - 1};

	(void)cpu;
	if (stop)
		(void)sched_setscheduler_nocheck(stop, SCHED_FIFO, &param);
}
