// The real-time class: first-in-first-out and round-robin tasks.
#include "sched.h"

#include <vorna/panic.h>

// The global real-time limits, shared with the deadline class's admission.
int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;

void init_rt_rq(rt_rq *rt_rq)
{
	// Stand-in: the real-time class is not built; its queue stays empty.
	rt_rq->top_prio = MAX_RT_PRIO - 1;
}

void init_tg_rt_entry(task_group *tg, rt_rq *rt_rq, rt_entity *rt_se, int cpu, rt_entity *parent)
{
	// Stand-in: the real-time class is not built; only the root group's queues
	// are linked, so that tasks find them.
	rt_rq->owner_rq = cpu_rq(cpu);
	rt_rq->group = tg;
	tg->rt_rq[cpu] = rt_rq;
	tg->rt_se[cpu] = rt_se;
}

static void enqueue_task_rt(rq *rq, task_struct *p, int flags)
{
	// Stand-in: the real-time class is not built and no policy change makes a
	// task real-time yet, so none can be queued here.
	BUG();
}

static bool dequeue_task_rt(rq *rq, task_struct *p, int flags)
{
	// Stand-in: the real-time class is not built; no task is queued here.
	BUG();
}

static task_struct *pick_task_rt(rq *rq)
{
	// Stand-in: the real-time class is not built; the queue is always empty.
	return nullptr;
}

static int select_task_rq_rt(task_struct *p, int cpu, int flags)
{
	// Stand-in: the real-time class is not built; a task stays where it is.
	return task_cpu(p);
}

DEFINE_SCHED_CLASS(realtime) = {
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.pick_task = pick_task_rt,
	.select_task_rq = select_task_rq_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
};
