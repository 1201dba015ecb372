// The fair class.
//
// Stand-in: a plain round-robin queue until the fair class is built: runnable
// fair tasks wait on the run queue's fair_tasks list in arrival order, the
// running one included; the tick moves the running task behind its peers, a
// woken task waits its turn, and weights are ignored. The hooks of the group,
// load-tracking and balancing code below are stand-ins too.
#include "sched.h"

#include <vorna/panic.h>

unsigned int sysctl_sched_base_slice = 700000;

static void update_curr_fair(rq *rq)
{
	task_struct *curr = rq->curr;

	if (curr->class_ops != &fair_class_table)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta = static_cast<s64>(now - curr->se.exec_start);

	if (delta <= 0)
		return;
	curr->se.exec_start = now;
	curr->se.sum_exec_runtime += delta;
}

static void enqueue_task_fair(rq *rq, task_struct *p, int flags)
{
	schedulable_entity *se = &p->se;

	if (se->on_queue)
		return;
	if (flags & ENQ_HEAD)
		list_add(&se->task_link, &rq->fair_tasks);
	else
		list_add_tail(&se->task_link, &rq->fair_tasks);
	se->on_queue = 1;
	rq->fair_rq.nr_queued++;
	rq->fair_rq.h_nr_queued++;
	rq->fair_rq.h_nr_runnable++;
	add_nr_running(rq, 1);
}

static bool dequeue_task_fair(rq *rq, task_struct *p, int flags)
{
	schedulable_entity *se = &p->se;

	if (task_current(rq, p))
		update_curr_fair(rq);
	if (!se->on_queue)
		return true;
	list_del_init(&se->task_link);
	se->on_queue = 0;
	rq->fair_rq.nr_queued--;
	rq->fair_rq.h_nr_queued--;
	rq->fair_rq.h_nr_runnable--;
	sub_nr_running(rq, 1);
	return true;
}

// The running task goes behind its peers.
static void requeue_curr(rq *rq)
{
	task_struct *curr = rq->curr;

	if (curr->class_ops == &fair_class_table && curr->se.on_queue)
		list_move_tail(&curr->se.task_link, &rq->fair_tasks);
}

static void yield_task_fair(rq *rq)
{
	if (rq->nr_running == 1)
		return;
	update_rq_clock(rq);
	update_curr_fair(rq);
	rq_clock_skip_update(rq);
	requeue_curr(rq);
}

static void check_preempt_wakeup_fair(rq *rq, task_struct *p, int wake_flags)
{
	// A woken task waits its turn.
}

static task_struct *pick_task_fair(rq *rq)
{
	if (list_empty(&rq->fair_tasks))
		return nullptr;
	return container_of(container_of(rq->fair_tasks.next, &schedulable_entity::task_link),
			    &task_struct::se);
}

static void set_next_task_fair(rq *rq, task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	p->se.sum_exec_at_pick = p->se.sum_exec_runtime;
	rq->fair_rq.running_entity = &p->se;
}

static void put_prev_task_fair(rq *rq, task_struct *prev, task_struct *next)
{
	update_curr_fair(rq);
	rq->fair_rq.running_entity = nullptr;
}

task_struct *pick_next_task_fair(rq *rq, task_struct *prev, rq_lock_state *rf)
{
	task_struct *p = pick_task_fair(rq);

	if (!p)
		return nullptr;
	prev->dl_server = nullptr;
	p->dl_server = rq->dl_server;
	rq->dl_server = nullptr;
	if (prev != p) {
		prev->class_ops->put_prev_task(rq, prev, p);
		set_next_task_fair(rq, p, true);
	}
	return p;
}

static task_struct *__pick_next_task_fair(rq *rq, task_struct *prev)
{
	return pick_next_task_fair(rq, prev, nullptr);
}

static int balance_fair(rq *rq, rq_lock_state *rf)
{
	return rq->fair_rq.nr_queued != 0;
}

static int select_task_rq_fair(task_struct *p, int prev_cpu, int wake_flags)
{
	return prev_cpu;
}

static void task_tick_fair(rq *rq, task_struct *curr, int queued)
{
	update_curr_fair(rq);
	if (rq->fair_rq.nr_queued > 1) {
		requeue_curr(rq);
		resched_curr(rq);
	}
}

static void task_fork_fair(task_struct *p)
{
	p->se.vruntime = 0;
}

DEFINE_SCHED_CLASS(fair) = {
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = nullptr,
	.wakeup_preempt = check_preempt_wakeup_fair,
	.balance = balance_fair,
	.pick_task = pick_task_fair,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = nullptr,
	.before_switched_to = nullptr,
	.switched_from = nullptr,
	.switched_to = nullptr,
	.reweight_task = nullptr,
	.prio_changed = nullptr,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_fair,
	.task_change_group = nullptr,
};

void init_cfs_rq(cfs_rq *cfs_rq)
{
	cfs_rq->timeline = RB_ROOT_CACHED;
}

void init_sched_fair_class() {}

void sched_init_granularity() {}

void fair_server_init(rq *rq)
{
	// Stand-in: no deadline servers yet; nothing reserves time for fair tasks.
}

// Group scheduling: only the root group's queue on each processor exists.
void init_tg_cfs_entry(task_group *tg, cfs_rq *cfs_rq, schedulable_entity *se, int cpu,
		       schedulable_entity *parent)
{
	// Stand-in: no group scheduling yet; the root group's queue is linked at depth 0.
	cfs_rq->owner_rq = cpu_rq(cpu);
	cfs_rq->group = tg;
	tg->cfs_rq[cpu] = cfs_rq;
	tg->se[cpu] = se;
}

void init_entity_runnable_average(schedulable_entity *se)
{
	// Stand-in: no load tracking yet; a new entity has no averages to start.
}

void post_init_entity_util_avg(task_struct *p)
{
	// Stand-in: no load tracking yet; there is no estimate to finish.
}

void sched_balance_trigger(rq *rq)
{
	// Stand-in: no load balancing yet; the tick triggers none.
}

void nohz_run_idle_balance(int cpu)
{
	// Stand-in: no tickless idle balancing yet; an idle processor pulls nothing.
}
