// The stop class: the per-processor stopper tasks, above every other class. It
// keeps no queue: a processor's stop task is queued or it is not.
#include "sched.h"

#include <vorna/panic.h>
#include <vorna/sched_param.h>

static void enqueue_task_stop(rq *rq, task_struct *p, int flags)
{
	add_nr_running(rq, 1);
}

static bool dequeue_task_stop(rq *rq, task_struct *p, int flags)
{
	sub_nr_running(rq, 1);
	return true;
}

// The stop task never moves.
static int select_task_rq_stop(task_struct *p, int cpu, int flags)
{
	return task_cpu(p);
}

static bool stop_queued(rq *rq)
{
	return rq->stop && task_on_rq_queued(rq->stop);
}

// Answers before the lower classes are asked to balance.
static int balance_stop(rq *rq, rq_lock_state *rf)
{
	return stop_queued(rq);
}

static task_struct *pick_task_stop(rq *rq)
{
	return stop_queued(rq) ? rq->stop : nullptr;
}

// Nothing preempts the stop task, and it has no slice.
static void wakeup_preempt_stop(rq *rq, task_struct *p, int flags) {}
static void task_tick_stop(rq *rq, task_struct *curr, int queued) {}
static void update_curr_stop(rq *rq) {}

static void put_prev_task_stop(rq *rq, task_struct *prev, task_struct *next)
{
	update_curr_common(rq);
}

static void set_next_task_stop(rq *rq, task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
}

// The stop task never yields, is never switched to from another class and
// never changes priority.
static void yield_task_stop(rq *rq)
{
	BUG();
}

static void switched_to_stop(rq *rq, task_struct *p)
{
	BUG();
}

static void prio_changed_stop(rq *rq, task_struct *p, int oldprio)
{
	BUG();
}

DEFINE_SCHED_CLASS(stop) = {
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.wakeup_preempt = wakeup_preempt_stop,
	.balance = balance_stop,
	.pick_task = pick_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_next_task = set_next_task_stop,
	.select_task_rq = select_task_rq_stop,
	.set_cpus_allowed = set_cpus_allowed_common,
	.task_tick = task_tick_stop,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.update_curr = update_curr_stop,
};

void sched_set_stop_task(int cpu, task_struct *stop)
{
	rq *rq = cpu_rq(cpu);
	task_struct *old = rq->stop;

	if (stop) {
		// FIFO 99 underneath: what it falls back to once removed.
		sched_param param = {.sched_priority = MAX_RT_PRIO - 1};

		(void)sched_setscheduler_nocheck(stop, SCHED_FIFO, &param);
		stop->class_ops = &stop_class_table;
	}
	rq->stop = stop;
	if (old)
		old->class_ops = &realtime_class_table;
}
