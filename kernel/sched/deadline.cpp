// The deadline class and the deadline servers.
#include "sched.h"

#include <vorna/panic.h>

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

__weak int dl_server_apply_params(dl_entity *dl_se, u64 runtime, u64 period, bool init)
{
	// Stand-in: no deadline bandwidth yet; the parameters are stored without
	// admission, so the fair-server files read back what was written.
	dl_se->max_runtime = runtime;
	dl_se->rel_deadline = dl_se->period = period;
	dl_se->runtime = 0;
	dl_se->deadline = 0;
	return 0;
}

__weak void dl_server_start(dl_entity *dl_se)
{
	// Stand-in: no deadline servers yet; nothing is queued.
}

__weak void dl_server_stop(dl_entity *dl_se)
{
	// Stand-in: no deadline servers yet; none runs.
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
