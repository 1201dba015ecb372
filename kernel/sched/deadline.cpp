// The deadline class and the deadline servers.
#include "sched.h"

#include <vorna/panic.h>

u64 to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return 1ull << 20;
	if (!period)
		return 0;
	return (runtime << 20) / period;
}

void init_dl_rq(dl_rq *dl_rq)
{
	// Stand-in: the deadline class is not built; its queue stays empty.
	dl_rq->tree = RB_ROOT_CACHED;
	dl_rq->pushable_tree = RB_ROOT_CACHED;
}

void init_dl_entity(dl_entity *dl_se)
{
	// Stand-in: the deadline class is not built; an entity that never runs
	// needs only to be out of every tree.
	rb_clear_node(&dl_se->tree_node);
}

void dl_server_update_idle_time(rq *rq, task_struct *p)
{
	// Stand-in: no deadline servers yet, so idle time is charged to none.
}

static void enqueue_task_dl(rq *rq, task_struct *p, int flags)
{
	// Stand-in: the deadline class is not built and no policy change makes a
	// task a deadline task yet, so none can be queued here.
	BUG();
}

static bool dequeue_task_dl(rq *rq, task_struct *p, int flags)
{
	// Stand-in: the deadline class is not built; no task is queued here.
	BUG();
}

static task_struct *pick_task_dl(rq *rq)
{
	// Stand-in: the deadline class is not built (nor its servers); the queue is
	// always empty.
	return nullptr;
}

static int select_task_rq_dl(task_struct *p, int cpu, int flags)
{
	// Stand-in: the deadline class is not built; a task stays where it is.
	return task_cpu(p);
}

DEFINE_SCHED_CLASS(deadline) = {
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.pick_task = pick_task_dl,
	.select_task_rq = select_task_rq_dl,
	.set_cpus_allowed = set_cpus_allowed_common,
};

int sched_dl_global_validate()
{
	// Stand-in: no deadline task is admitted yet, so no bandwidth stands in
	// the way of a new global limit.
	return 0;
}

void sched_dl_do_global()
{
	// Stand-in: the deadline class keeps no bandwidth records yet.
}
