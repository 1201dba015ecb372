// The scheduler core: run queues and their locking, the scheduling path, wake-ups,
// the scheduler's side of task creation and death, the tick and statistics.
#include "sched.h"
#include "pelt.h"

#include <arch/processor.h>
#include <arch/switch_to.h>
#include <vorna/atomic.h>
#include <vorna/bitops.h>
#include <vorna/cpu.h>
#include <vorna/cpuset.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/kernel_stat.h>
#include <vorna/kstrtox.h>
#include <vorna/kthread.h>
#include <vorna/mm.h>
#include <vorna/nmi.h>
#include <vorna/module.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_clock.h>
#include <vorna/signal.h>
#include <vorna/slab.h>
#include <vorna/smpboot.h>
#include <vorna/softirq.h>
#include <vorna/sprintf.h>
#include <vorna/start.h>
#include <vorna/stop_machine.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>
#include <vorna/uaccess.h>
#include <vorna/wait.h>
#include <vorna/wait_bit.h>
#include <vorna/workqueue.h>

DEFINE_PER_CPU(kernel_stat, kstat);
DEFINE_PER_CPU(rq, runqueues);

u32 sysctl_sched_features = SCHED_FEAT_BOOT;
int scheduler_running;
bool sched_smp_initialized;

// Reschedule-latency report (feature "LATENCY_WARN"): threshold in ms (0: off),
// and whether one report is all.
int sysctl_resched_latency_warn_ms = 100;
int sysctl_resched_latency_warn_once = 1;

task_group root_task_group;
// Every task group, the root first.
LIST_HEAD(task_groups);
kmem_cache *task_group_cache;

static void noop_balance(rq *) {}
balance_callback_record noop_balance_callback = { nullptr, noop_balance };

const u32 sched_prio_to_weight[40] = {
	/* -20 */ 88761, 71755, 56483, 46273, 36291,
	/* -15 */ 29154, 23254, 18705, 14949, 11916,
	/* -10 */ 9548, 7620, 6100, 4904, 3906,
	/*  -5 */ 3121, 2501, 1991, 1586, 1277,
	/*   0 */ 1024, 820, 655, 526, 423,
	/*   5 */ 335, 272, 215, 172, 137,
	/*  10 */ 110, 87, 70, 56, 45,
	/*  15 */ 36, 29, 23, 18, 15,
};

const u32 sched_prio_to_wmult[40] = {
	/* -20 */ 48388, 59856, 76040, 92818, 118348,
	/* -15 */ 147320, 184698, 229616, 287308, 360437,
	/* -10 */ 449829, 563644, 704093, 875809, 1099582,
	/*  -5 */ 1376151, 1717300, 2157191, 2708050, 3363326,
	/*   0 */ 4194304, 5237765, 6557202, 8165337, 10153587,
	/*   5 */ 12820798, 15790321, 19976592, 24970740, 31350126,
	/*  10 */ 39045157, 49367440, 61356676, 76695844, 95443717,
	/*  15 */ 119304647, 148102320, 186737708, 238609294, 286331153,
};

bool in_task()
{
	return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET));
}

bool in_nmi()
{
	return preempt_count() & NMI_MASK;
}

// ---- Run-queue locking ----

void raw_spin_rq_lock_nested(rq *rq, int subclass)
{
	(void)subclass;
	raw_spin_lock(&rq->lock);
}

bool raw_spin_rq_trylock(rq *rq)
{
	return raw_spin_trylock(&rq->lock);
}

void raw_spin_rq_unlock(rq *rq)
{
	raw_spin_unlock(&rq->lock);
}

void rq_pin_lock(rq *rq, rq_lock_state *rf)
{
	rq->clock_flags &= CLOCK_SKIP_REQUESTED | CLOCK_SKIP_ACTIVE;
	rf->clock_flags = 0;
}

void rq_unpin_lock(rq *rq, rq_lock_state *rf)
{
	if (rq->clock_flags > CLOCK_SKIP_ACTIVE)
		rf->clock_flags = CLOCK_UPDATED;
}

void rq_repin_lock(rq *rq, rq_lock_state *rf)
{
	rq->clock_flags |= rf->clock_flags;
}

// The lower-numbered processor's queue first, whatever the argument order, so
// that two processors locking each other's queues cannot deadlock.
void double_rq_lock(rq *rq1, rq *rq2)
{
	if (rq1->cpu == rq2->cpu) {
		raw_spin_rq_lock_nested(rq1, 0);
	} else {
		if (rq1->cpu > rq2->cpu) {
			struct rq *t = rq1;
			rq1 = rq2;
			rq2 = t;
		}
		raw_spin_rq_lock_nested(rq1, 0);
		raw_spin_rq_lock_nested(rq2, 1);
	}
	rq1->clock_flags &= CLOCK_SKIP_REQUESTED | CLOCK_SKIP_ACTIVE;
	rq2->clock_flags &= CLOCK_SKIP_REQUESTED | CLOCK_SKIP_ACTIVE;
}

void double_rq_unlock(rq *rq1, rq *rq2)
{
	raw_spin_rq_unlock(rq1);
	if (rq1 != rq2)
		raw_spin_rq_unlock(rq2);
}

// A task's processor changes only with its old queue locked while it is marked
// migrating, or under its prio_lock while it is not queued: once the queue is
// locked and neither holds, the task stays.
rq *__task_rq_lock(task_struct *p, rq_lock_state *rf)
{
	for (;;) {
		rq *rq = task_rq(p);

		raw_spin_rq_lock_nested(rq, 0);
		if (rq == task_rq(p) && !task_on_rq_migrating(p)) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (task_on_rq_migrating(p))
			cpu_relax();
	}
}

rq *task_rq_lock(task_struct *p, rq_lock_state *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->prio_lock, rf->flags);
		rq *rq = task_rq(p);

		raw_spin_rq_lock_nested(rq, 0);
		if (rq == task_rq(p) && !task_on_rq_migrating(p)) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->prio_lock, rf->flags);
		while (task_on_rq_migrating(p))
			cpu_relax();
	}
}

void __task_rq_unlock(rq *rq, rq_lock_state *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

void task_rq_unlock(rq *rq, task_struct *p, rq_lock_state *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->prio_lock, rf->flags);
}

// ---- Clock ----

void assert_clock_updated(rq *rq)
{
	WARN_ON_ONCE(rq->clock_flags < CLOCK_SKIP_ACTIVE);
}

void update_rq_clock(rq *rq)
{
	if (rq->clock_flags & CLOCK_SKIP_ACTIVE)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ON_ONCE(rq->clock_flags & CLOCK_UPDATED);
	rq->clock_flags |= CLOCK_UPDATED;

	u64 now = sched_clock_cpu(cpu_of(rq));
	s64 delta = static_cast<s64>(now - rq->clock);
	// The clock never goes back.
	if (delta < 0)
		return;
	rq->clock = now;
	rq->clock_task += delta;

	if (is_idle_task(rq->curr)) {
		rq->clock_load_track = rq->clock_task;
		idle_clock_publish(&rq->clock_at_idle, &rq->clock_at_idle_copy, rq->clock);
		idle_clock_publish(&rq->clock_load_track_idle, &rq->clock_load_track_idle_copy,
				   rq->clock_load_track - rq->saturated_idle_time);
	} else {
		// Scaled by capacity and frequency, both the full 1024 here.
		rq->clock_load_track += static_cast<u64>((delta * 1024) >> 10);
	}
}

// ---- Reschedule requests ----

void resched_curr(rq *rq)
{
	task_struct *curr = rq->curr;

	// Read first: a pending request needs neither the atomic update nor a
	// second interrupt.
	if (test_tsk_need_resched(curr))
		return;
	__atomic_fetch_or(&task_thread_info(curr)->flags, WORK_NEED_RESCHED, __ATOMIC_SEQ_CST);
	if (cpu_of(rq) != smp_processor_id())
		smp_send_reschedule(cpu_of(rq));
}

void resched_curr_lazy(rq *rq)
{
	resched_curr(rq);
}

void resched_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long flags;

	local_irq_save(flags);
	raw_spin_rq_lock_nested(rq, 0);
	if (cpu_online(cpu) || cpu == smp_processor_id())
		resched_curr(rq);
	raw_spin_rq_unlock(rq);
	local_irq_restore(flags);
}

// ---- Queueing ----

void add_nr_running(rq *rq, unsigned int count)
{
	unsigned int prev = rq->nr_running;

	rq->nr_running = prev + count;
	if (prev < 2 && rq->nr_running >= 2 && rq->root_dom && !READ_ONCE(rq->root_dom->overload_flag))
		WRITE_ONCE(rq->root_dom->overload_flag, 1);
}

void sub_nr_running(rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

void enqueue_task(rq *rq, task_struct *p, int flags)
{
	if (!(flags & ENQ_NOCLOCK))
		update_rq_clock(rq);
	p->class_ops->enqueue_task(rq, p, flags);
}

bool dequeue_task(rq *rq, task_struct *p, int flags)
{
	if (!(flags & DEQ_NOCLOCK))
		update_rq_clock(rq);
	return p->class_ops->dequeue_task(rq, p, flags);
}

void activate_task(rq *rq, task_struct *p, int flags)
{
	if (task_on_rq_migrating(p))
		flags |= ENQ_MIGRATED;
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->queued_state, ON_RQ_QUEUED);
}

void deactivate_task(rq *rq, task_struct *p, int flags)
{
	// Only moves between run queues come here; blocking is __schedule's.
	WARN_ON_ONCE(flags & DEQ_SLEEP);
	WRITE_ONCE(p->queued_state, ON_RQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

void wakeup_preempt(rq *rq, task_struct *p, int flags)
{
	task_struct *curr = rq->curr;

	if (p->class_ops == curr->class_ops)
		curr->class_ops->wakeup_preempt(rq, p, flags);
	else if (sched_class_above(p->class_ops, curr->class_ops))
		resched_curr(rq);
	// The schedule that follows need not read the clock again.
	if (task_on_rq_queued(curr) && test_tsk_need_resched(curr))
		rq_clock_skip_update(rq);
}

void set_load_weight(task_struct *p, bool update)
{
	load_weight lw;

	if (p->policy == SCHED_IDLE) {
		lw = { WEIGHT_IDLEPRIO, WMULT_IDLEPRIO };
	} else {
		int i = p->nice_prio - MAX_RT_PRIO;
		lw = { sched_prio_to_weight[i], sched_prio_to_wmult[i] };
	}
	if (update && p->class_ops->reweight_task)
		p->class_ops->reweight_task(task_rq(p), p, &lw);
	else
		p->se.load = lw;
}

// ---- Priority inheritance and class changes ----

static DEFINE_PER_CPU(class_change_ctx, class_change_ctxs);

class_change_ctx *sched_change_begin(task_struct *p, int flags)
{
	rq *rq = task_rq(p);
	class_change_ctx *ctx = this_cpu_ptr(&class_change_ctxs);

	*ctx = { p, flags, task_on_rq_queued(p), task_current(rq, p) };
	if (ctx->queued) {
		if (!(flags & DEQ_NOCLOCK))
			update_rq_clock(rq);
		p->class_ops->dequeue_task(rq, p, flags);
	}
	if (ctx->running) {
		WARN_ON_ONCE(rq->curr != p);
		p->class_ops->put_prev_task(rq, p, nullptr);
	}
	return ctx;
}

void sched_change_end(class_change_ctx *ctx)
{
	task_struct *p = ctx->task;
	rq *rq = task_rq(p);

	// The low four dequeue bits read as their enqueue twins (DEQ_SAVE as
	// ENQ_RESTORE); bits the change added, such as ENQ_HEAD, go along.
	if (ctx->queued)
		p->class_ops->enqueue_task(rq, p, ctx->flags | ENQ_NOCLOCK);
	if (ctx->running)
		p->class_ops->set_next_task(rq, p, false);
}

void check_class_changing(rq *rq, task_struct *p, const scheduling_class *prev_class)
{
	if (prev_class != p->class_ops && p->class_ops->before_switched_to)
		p->class_ops->before_switched_to(rq, p);
}

void check_class_changed(rq *rq, task_struct *p, const scheduling_class *prev_class, int oldprio)
{
	if (prev_class != p->class_ops) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->class_ops->switched_to(rq, p);
	} else if (oldprio != p->prio || p->prio < 0) {
		p->class_ops->prio_changed(rq, p, oldprio);
	}
}

const scheduling_class *__setscheduler_class(int policy, int prio)
{
	(void)policy;
	if (prio < 0)
		return &deadline_class_table;
	if (prio < MAX_RT_PRIO)
		return &realtime_class_table;
	return &fair_class_table;
}

static bool dl_time_before(u64 a, u64 b)
{
	return static_cast<s64>(a - b) < 0;
}

void rt_mutex_setprio(task_struct *p, task_struct *donor)
{
	int prio = p->base_prio, oldprio;
	const scheduling_class *prev_class, *next_class;
	rq_lock_state rf;
	rq *rq;

	if (donor && donor->prio < prio)
		prio = donor->prio;
	// Nothing changes: not even the run-queue lock is taken.
	if (p->boost_donor == donor && prio == p->prio && prio >= 0)
		return;

	rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	// Written under both prio_lock and the run-queue lock: either reads it.
	p->boost_donor = donor;

	if (prio == p->prio && prio >= 0)
		goto out_unlock;

	// The idle task is never boosted.
	if (unlikely(p == rq->idle)) {
		WARN_ON_ONCE(p != rq->curr);
		WARN_ON_ONCE(p->blocked_on_waiter);
		goto out_unlock;
	}

	oldprio = p->prio;
	prev_class = p->class_ops;
	next_class = __setscheduler_class(p->policy, prio);
	if (prev_class != next_class && p->se.delayed)
		dequeue_task(rq, p, DEQ_SLEEP | DEQ_DELAYED | DEQ_NOCLOCK);

	{
		class_change_ctx *ctx = sched_change_begin(p, DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK);

		if (prio < 0) {
			if (p->base_prio >= 0 ||
			    (donor && donor->prio < 0 && dl_time_before(donor->dl.deadline, p->dl.deadline))) {
				p->dl.pi_entity = donor->dl.pi_entity;
				ctx->flags |= ENQ_REPLENISH;
			} else {
				p->dl.pi_entity = &p->dl;
			}
		} else if (prio < MAX_RT_PRIO) {
			if (oldprio < 0)
				p->dl.pi_entity = &p->dl;
			// A de-boost queues it first among its new equals.
			if (oldprio < prio)
				ctx->flags |= ENQ_HEAD;
		} else {
			if (oldprio < 0)
				p->dl.pi_entity = &p->dl;
			if (oldprio < MAX_RT_PRIO)
				p->rt.watchdog_ticks = 0;
		}
		p->class_ops = next_class;
		p->prio = prio;
		check_class_changing(rq, p, prev_class);
		sched_change_end(ctx);
	}
	check_class_changed(rq, p, prev_class, oldprio);
out_unlock:
	rq_unpin_lock(rq, &rf);
	do_balance_callbacks(rq, splice_balance_callbacks(rq));
	rq_repin_lock(rq, &rf);
	__task_rq_unlock(rq, &rf);
}

// Every user task back to normal scheduling (the system-request key): the
// real-time and deadline ones through the change operation without checks or
// priority inheritance, negative nice values to 0.
void normalize_rt_tasks()
{
	sched_attributes attr = {};

	attr.policy = SCHED_NORMAL;
	read_lock(&task_list_lock);
	for (task_struct *g : list_entries<&task_struct::tasks>(&init_task.tasks)) {
		for (task_struct *p : list_entries<&task_struct::thread_link>(&g->signal->thread_list)) {
			if (p->flags & TASK_KTHREAD)
				continue;
			p->se.exec_start = 0;
			if (!rt_or_dl_task(p)) {
				if (PRIO_TO_NICE(p->nice_prio) < 0)
					set_user_nice(p, 0);
				continue;
			}
			__sched_setscheduler(p, &attr, false, false);
		}
	}
	read_unlock(&task_list_lock);
}

// ---- Queries ----

bool task_curr(const task_struct *p)
{
	return READ_ONCE(cpu_rq(task_cpu(p))->curr) == p;
}

int idle_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);

	if (READ_ONCE(rq->curr) != rq->idle)
		return 0;
	if (READ_ONCE(rq->nr_running))
		return 0;
	if (READ_ONCE(rq->wakeups_pending))
		return 0;
	return 1;
}

int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

bool single_task_running()
{
	return this_rq()->nr_running == 1;
}

// ---- Processor placement ----

// Records the processor of a task that is not running there, with its entities
// attached to that processor's queues of its group.
static void set_task_rq(task_struct *p, unsigned int cpu)
{
	task_group *tg = p->cpu_group;

	set_task_rq_fair(&p->se, p->se.queue_cfs_rq, tg->cfs_rq[cpu]);
	p->se.queue_cfs_rq = tg->cfs_rq[cpu];
	p->se.parent = tg->se[cpu];
	p->se.depth = p->se.parent ? p->se.parent->depth + 1 : 0;
	// Real-time group scheduling is not built: real-time entities live in the
	// root group's queues.
	p->rt.queue_rq = root_task_group.rt_rq[cpu];
	p->rt.parent = root_task_group.rt_se[cpu];
}

static void __set_task_cpu(task_struct *p, unsigned int cpu)
{
	set_task_rq(p, cpu);
	// The entities first: a lock-free reader of the processor finds them in place.
	__atomic_store_n(&task_thread_info(p)->cpu, static_cast<int>(cpu), __ATOMIC_RELEASE);
	p->placed_cpu = cpu;
}

void set_task_cpu(task_struct *p, unsigned int new_cpu)
{
	unsigned int state = READ_ONCE(p->state);

	WARN_ON_ONCE(state == TS_RUNNING && p->class_ops == &fair_class_table && p->queued_state &&
		     !task_on_rq_migrating(p));
	WARN_ON_ONCE(state != TS_RUNNING && state != TS_WAKING && !p->queued_state);
	WARN_ON_ONCE(!cpu_online(new_cpu));
	WARN_ON_ONCE(p->migrate_disable_depth);

	if (task_cpu(p) != static_cast<int>(new_cpu)) {
		if (p->class_ops->migrate_task_rq)
			p->class_ops->migrate_task_rq(p, new_cpu);
		p->se.nr_migrations++;
	}
	__set_task_cpu(p, new_cpu);
}

void set_cpus_allowed_common(task_struct *p, affinity_request *ctx)
{
	if (ctx->flags & (AFFINITY_MIGRATE_DISABLE | AFFINITY_MIGRATE_ENABLE)) {
		p->allowed_ptr = ctx->requested_mask;
		return;
	}
	cpumask_copy(&p->allowed_mask, ctx->requested_mask);
	p->allowed_cpu_count = cpumask_weight(ctx->requested_mask);
	if (ctx->flags & AFFINITY_USER) {
		cpumask *t = p->user_allowed_mask;
		p->user_allowed_mask = ctx->user_request_mask;
		ctx->user_request_mask = t;
	}
}

// The task's queue state is saved around the class's own update.
void __do_set_cpus_allowed(task_struct *p, affinity_request *ctx)
{
	rq *rq = task_rq(p);
	bool queued, running;

	WARN_ON_ONCE((ctx->flags & AFFINITY_MIGRATE_DISABLE) && !p->running_on_cpu);
	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running) {
		WARN_ON_ONCE(rq->curr != p);
		p->class_ops->put_prev_task(rq, p, nullptr);
	}
	p->class_ops->set_cpus_allowed(p, ctx);
	if (queued)
		enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		p->class_ops->set_next_task(rq, p, false);
}

// A user-requested mask lives in a record of its own, big enough to carry the
// grace-period callback that frees it: readers under RCU may still see it.
union user_mask_record {
	cpumask mask;
	rcu_head rcu;
};
static_assert(sizeof(user_mask_record) == 2 * sizeof(void *));

static cpumask *alloc_user_cpus_ptr(int node)
{
	auto *r = static_cast<user_mask_record *>(kmalloc_node(sizeof(user_mask_record), GFP_KERNEL, node));

	return r ? &r->mask : nullptr;
}

static void free_user_mask_rcu(rcu_head *head)
{
	kfree(container_of(head, &user_mask_record::rcu));
}

static void free_user_cpus_ptr_rcu(cpumask *mask)
{
	if (mask)
		call_rcu(&reinterpret_cast<user_mask_record *>(mask)->rcu, free_user_mask_rcu);
}

// For callers that hold p's prio_lock: any user-requested mask is dropped.
void do_set_cpus_allowed(task_struct *p, const cpumask *new_mask)
{
	affinity_request ac = { new_mask, nullptr, AFFINITY_USER };
	rq_lock_state rf;
	rq *rq = __task_rq_lock(p, &rf);

	update_rq_clock(rq);
	__do_set_cpus_allowed(p, &ac);
	__task_rq_unlock(rq, &rf);
	free_user_cpus_ptr_rcu(ac.user_request_mask);
}

int dup_user_cpus_ptr(task_struct *dst, task_struct *src, int node)
{
	unsigned long flags;
	cpumask *mask;

	dst->user_allowed_mask = nullptr;
	if (!READ_ONCE(src->user_allowed_mask))
		return 0;
	mask = alloc_user_cpus_ptr(node);
	if (!mask)
		return -ENOMEM;
	// The parent may have dropped its mask meanwhile.
	raw_spin_lock_irqsave(&src->prio_lock, flags);
	if (src->user_allowed_mask) {
		cpumask_copy(mask, src->user_allowed_mask);
		dst->user_allowed_mask = mask;
		mask = nullptr;
	}
	raw_spin_unlock_irqrestore(&src->prio_lock, flags);
	kfree(mask);
	return 0;
}

void release_user_cpus_ptr(task_struct *p)
{
	kfree(__atomic_exchange_n(&p->user_allowed_mask, nullptr, __ATOMIC_RELAXED));
}

// Moves a queued task that is not running to new_cpu: the old queue's lock is
// given up for the new one, which the caller then holds.
rq *move_queued_task(rq *rq, rq_lock_state *rf, task_struct *p, int new_cpu)
{
	deactivate_task(rq, p, DEQ_NOCLOCK);
	set_task_cpu(p, new_cpu);
	rq_unlock(rq, rf);

	rq = cpu_rq(new_cpu);
	rq_lock(rq, rf);
	WARN_ON_ONCE(task_cpu(p) != new_cpu);
	activate_task(rq, p, 0);
	wakeup_preempt(rq, p, 0);
	return rq;
}

// Runs on the stopper of the processor p was on: with the processor taken
// from p, a queued p is moved to an allowed processor. A p that moved on in
// the meantime is chased to its new processor with the same request.
int migration_cpu_stop(void *data)
{
	auto *arg = static_cast<migration_request *>(data);
	affinity_pending *pending = arg->pending;
	task_struct *p = arg->task;
	rq *rq = this_rq();
	bool complete = false;
	rq_lock_state rf;

	local_irq_save(rf.flags);
	// Wake-ups queued for this processor first: p may be among them.
	flush_smp_call_function_queue();
	raw_spin_lock(&p->prio_lock);
	rq_lock(rq, &rf);

	WARN_ON_ONCE(pending && pending != p->affinity_pending_ptr);

	if (task_rq(p) == rq) {
		if (p->migrate_disable_depth)
			goto out;
		if (pending) {
			p->affinity_pending_ptr = nullptr;
			complete = true;
			if (cpumask_test_cpu(task_cpu(p), &p->allowed_mask))
				goto out;
		}
		if (task_on_rq_queued(p)) {
			update_rq_clock(rq);
			if (is_cpu_allowed(p, arg->target_cpu))
				rq = move_queued_task(rq, &rf, p, arg->target_cpu);
		} else {
			p->placed_cpu = arg->target_cpu;
		}
	} else if (pending) {
		if (cpumask_test_cpu(task_cpu(p), p->allowed_ptr)) {
			p->affinity_pending_ptr = nullptr;
			complete = true;
			goto out;
		}
		WARN_ON_ONCE(!pending->stopper_queued);
		rq_unlock(rq, &rf);
		raw_spin_unlock(&p->prio_lock);
		local_irq_restore(rf.flags);
		stop_one_cpu_nowait(task_cpu(p), migration_cpu_stop, &pending->arg, &pending->stopper_request);
		return 0;
	}
out:
	if (pending)
		pending->stopper_queued = 0;
	rq_unlock(rq, &rf);
	raw_spin_unlock(&p->prio_lock);
	local_irq_restore(rf.flags);
	if (complete)
		complete_all(&pending->done);
	return 0;
}

// Pushes p, which re-enabled migration, to a processor its class prefers.
int push_cpu_stop(void *arg)
{
	auto *p = static_cast<task_struct *>(arg);
	rq *lowest_rq = nullptr, *rq = this_rq();

	raw_spin_lock_irq(&p->prio_lock);
	raw_spin_rq_lock_nested(rq, 0);
	if (task_rq(p) != rq)
		goto out_unlock;
	if (p->migrate_disable_depth) {
		p->push_flags |= PUSH_ON_ENABLE;
		goto out_unlock;
	}
	p->push_flags &= ~PUSH_ON_ENABLE;
	if (p->class_ops->find_lock_rq)
		lowest_rq = p->class_ops->find_lock_rq(p, rq);
	if (!lowest_rq)
		goto out_unlock;
	if (task_rq(p) == rq) {
		deactivate_task(rq, p, 0);
		set_task_cpu(p, cpu_of(lowest_rq));
		activate_task(lowest_rq, p, 0);
		resched_curr(lowest_rq);
	}
	raw_spin_rq_unlock(lowest_rq);
out_unlock:
	rq->push_queued = 0;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->prio_lock);
	put_task_struct(p);
	return 0;
}

// Step two of a mask change, with p's locks held (and released here): the
// task leaves a processor it may no longer use before the call returns.
// Changes that arrive while a move is outstanding join its pending record.
static int affine_move_task(rq *rq, task_struct *p, rq_lock_state *rf, int dest_cpu, unsigned int flags)
{
	affinity_pending my_pending, *pending = nullptr;
	bool complete = false;

	if (cpumask_test_cpu(task_cpu(p), &p->allowed_mask)) {
		bool push_task = false;

		if ((flags & AFFINITY_MIGRATE_ENABLE) && (p->push_flags & PUSH_ON_ENABLE) && !rq->push_queued) {
			rq->push_queued = 1;
			get_task_struct(p);
			push_task = true;
		}
		pending = static_cast<affinity_pending *>(p->affinity_pending_ptr);
		if (pending && !pending->stopper_queued) {
			p->affinity_pending_ptr = nullptr;
			complete = true;
		}
		task_rq_unlock(rq, p, rf);
		if (push_task && !stop_one_cpu_nowait(cpu_of(rq), push_cpu_stop, p, &rq->push_request)) {
			WRITE_ONCE(rq->push_queued, 0);
			put_task_struct(p);
		}
		if (complete)
			complete_all(&pending->done);
		return 0;
	}

	if (!(flags & AFFINITY_MIGRATE_ENABLE)) {
		if (!p->affinity_pending_ptr) {
			atomic_set(&my_pending.refs, 1);
			my_pending.stopper_queued = 0;
			init_completion(&my_pending.done);
			my_pending.arg = { p, dest_cpu, &my_pending };
			p->affinity_pending_ptr = &my_pending;
		} else {
			pending = static_cast<affinity_pending *>(p->affinity_pending_ptr);
			atomic_inc(&pending->refs);
			pending->arg.target_cpu = dest_cpu;
		}
	}
	pending = static_cast<affinity_pending *>(p->affinity_pending_ptr);
	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_on_cpu(p) || READ_ONCE(p->state) == TS_WAKING) {
		// Only the processor's stopper can take it off the processor.
		bool stop_pending = pending->stopper_queued;

		if (!stop_pending)
			pending->stopper_queued = 1;
		if (flags & AFFINITY_MIGRATE_ENABLE)
			p->push_flags &= ~PUSH_ON_ENABLE;
		task_rq_unlock(rq, p, rf);
		if (!stop_pending)
			stop_one_cpu_nowait(cpu_of(rq), migration_cpu_stop, &pending->arg,
					    &pending->stopper_request);
		if (flags & AFFINITY_MIGRATE_ENABLE)
			return 0;
	} else {
		if (!p->migrate_disable_depth) {
			// A sleeping task is placed by its wake-up.
			if (task_on_rq_queued(p))
				rq = move_queued_task(rq, rf, p, dest_cpu);
			if (!pending->stopper_queued) {
				p->affinity_pending_ptr = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_all(&pending->done);
	}

	wait_for_completion(&pending->done);
	if (atomic_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);
	// Others may still read the record on this stack.
	if (pending == &my_pending) {
		wait_var_event(&my_pending.refs, [&] { return !atomic_read(&my_pending.refs); });
		WARN_ON_ONCE(my_pending.stopper_queued);
	}
	return 0;
}

// The mask change with p's locks held; every return releases them.
static int __set_cpus_allowed_ptr_locked(task_struct *p, affinity_request *ctx, rq *rq, rq_lock_state *rf)
{
	bool kthread = p->flags & TASK_KTHREAD;
	const cpumask *valid = cpu_active_mask;
	unsigned int dest;
	int ret = 0;

	update_rq_clock(rq);
	if (kthread || p->migrate_disable_depth)
		valid = cpu_online_mask;

	if (!kthread && !cpumask_subset(ctx->requested_mask, cpu_possible_mask)) {
		ret = -EINVAL;
		goto out;
	}
	if ((ctx->flags & AFFINITY_CHECK) && (p->flags & TASK_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (!(ctx->flags & AFFINITY_MIGRATE_ENABLE)) {
		if (cpumask_equal(&p->allowed_mask, ctx->requested_mask)) {
			if (ctx->flags & AFFINITY_USER) {
				cpumask *t = p->user_allowed_mask;

				p->user_allowed_mask = ctx->user_request_mask;
				ctx->user_request_mask = t;
			}
			goto out;
		}
		if (WARN_ON_ONCE(p == get_current() && p->migrate_disable_depth &&
				 !cpumask_test_cpu(task_cpu(p), ctx->requested_mask))) {
			ret = -EBUSY;
			goto out;
		}
	}

	dest = cpumask_any_and_distribute(valid, ctx->requested_mask);
	if (dest >= nr_cpu_ids) {
		ret = -EINVAL;
		goto out;
	}
	__do_set_cpus_allowed(p, ctx);
	return affine_move_task(rq, p, rf, static_cast<int>(dest), ctx->flags);
out:
	task_rq_unlock(rq, p, rf);
	return ret;
}

int __set_cpus_allowed_ptr(task_struct *p, affinity_request *ctx)
{
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);

	// A user-requested mask narrows later kernel requests while they overlap.
	if (p->user_allowed_mask &&
	    !(ctx->flags & (AFFINITY_USER | AFFINITY_MIGRATE_ENABLE | AFFINITY_MIGRATE_DISABLE)) &&
	    cpumask_and(&rq->temp_cpu_mask, ctx->requested_mask, p->user_allowed_mask))
		ctx->requested_mask = &rq->temp_cpu_mask;
	return __set_cpus_allowed_ptr_locked(p, ctx, rq, &rf);
}

int set_cpus_allowed_ptr(task_struct *p, const cpumask *mask)
{
	affinity_request ac = { mask, nullptr, 0 };

	return __set_cpus_allowed_ptr(p, &ac);
}

void migrate_disable()
{
	task_struct *p = get_current();

	if (p->migrate_disable_depth) {
		p->migrate_disable_depth++;
		return;
	}
	preempt_disable();
	this_rq()->migrate_disabled_tasks++;
	p->migrate_disable_depth = 1;
	preempt_enable();
}

void ___migrate_enable()
{
	task_struct *p = get_current();
	affinity_request ac = { &p->allowed_mask, nullptr, AFFINITY_MIGRATE_ENABLE };

	__set_cpus_allowed_ptr(p, &ac);
}

void migrate_enable()
{
	task_struct *p = get_current();

	if (p->migrate_disable_depth > 1) {
		p->migrate_disable_depth--;
		return;
	}
	if (WARN_ON_ONCE(!p->migrate_disable_depth))
		return;
	// Switched out while pinned: the full mask comes back, and a move that
	// waited for this section is started.
	if (p->allowed_ptr != &p->allowed_mask)
		___migrate_enable();
	preempt_disable();
	p->migrate_disable_depth = 0;
	this_rq()->migrate_disabled_tasks--;
	preempt_enable();
}

void sched_exec()
{
	task_struct *p = get_current();
	unsigned long flags;
	int dest;

	raw_spin_lock_irqsave(&p->prio_lock, flags);
	dest = p->class_ops->select_task_rq(p, task_cpu(p), WAKE_EXEC);
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
	if (dest == smp_processor_id() || !cpu_active(dest))
		return;

	migration_request arg = { p, dest, nullptr };

	stop_one_cpu(static_cast<unsigned int>(task_cpu(p)), migration_cpu_stop, &arg);
}

int task_can_attach(task_struct *p)
{
	return (p->flags & TASK_NO_SETAFFINITY) ? -EINVAL : 0;
}

int cpuset_cpumask_can_shrink(const cpumask *cur, const cpumask *trial)
{
	return dl_cpuset_cpumask_can_shrink(cur, trial);
}

bool is_cpu_allowed(task_struct *p, int cpu)
{
	if (cpu < 0 || static_cast<unsigned int>(cpu) >= nr_cpu_ids || !cpumask_test_cpu(cpu, p->allowed_ptr))
		return false;
	if (p->migrate_disable_depth)
		return cpu_online(cpu);
	if (!(p->flags & TASK_KTHREAD))
		return cpu_active(cpu);
	if (kthread_is_per_cpu(p))
		return cpu_online(cpu);
	if (cpumask_test_cpu(cpu, cpu_dying_mask))
		return false;
	return cpu_online(cpu);
}

int select_fallback_rq(int cpu, task_struct *p)
{
	enum { STAGE_CPUSET, STAGE_POSSIBLE, STAGE_FAIL } state = STAGE_CPUSET;
	unsigned int dest;

	// One node: the first online processor allowed, silently.
	for_each_online_cpu(dest)
		if (is_cpu_allowed(p, dest))
			return dest;

	for (;;) {
		for_each_cpu(dest, p->allowed_ptr)
			if (is_cpu_allowed(p, dest))
				goto found;
		switch (state) {
		case STAGE_CPUSET:
			// Stand-in for the processor-set widening: no processor sets exist,
			// so there is nothing to widen.
			state = STAGE_POSSIBLE;
			[[fallthrough]];
		case STAGE_POSSIBLE: {
			raw_spin_rq_lock_nested(task_rq(p), 0);
			affinity_request ac = { cpu_possible_mask, nullptr, AFFINITY_USER };
			__do_set_cpus_allowed(p, &ac);
			raw_spin_rq_unlock(task_rq(p));
			state = STAGE_FAIL;
			break;
		}
		case STAGE_FAIL:
			BUG();
		}
	}
found:
	if (state != STAGE_CPUSET && p->mm) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

		if (___ratelimit(&rs, "select_fallback_rq"))
			_printk_deferred("process %d (%s) no longer affine to cpu%d\n", task_pid_nr(p), p->comm,
					 cpu);
	}
	return dest;
}

static int select_task_rq(task_struct *p, int cpu, int *wake_flags)
{
	if (p->allowed_cpu_count > 1 && !p->migrate_disable_depth) {
		cpu = p->class_ops->select_task_rq(p, cpu, *wake_flags);
		*wake_flags |= WAKE_SELECTED;
	} else {
		cpu = cpumask_any(p->allowed_ptr);
	}
	if (!is_cpu_allowed(p, cpu))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

// ---- The scheduling path ----

enum { SCHED_MODE_IDLE = -1, SCHED_MODE_NONE = 0, SCHED_MODE_PREEMPT = 1 };

const char *preempt_model_str()
{
	return "NONE";
}

static void __schedule_bug(task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, task_pid_nr(prev),
	       preempt_count());
	print_modules();
	check_panic_on_warn("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static void schedule_debug(task_struct *prev)
{
	if (*end_of_stack(prev) != STACK_END_MAGIC)
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count())) {
		__schedule_bug(prev);
		preempt_count_set(0);
	}
}

void do_balance_callbacks(rq *rq, balance_callback_record *head)
{
	while (head) {
		balance_callback_record *next = head->next;
		void (*func)(struct rq *) = head->func;

		head->next = nullptr;
		func(rq);
		head = next;
	}
}

balance_callback_record *splice_balance_callbacks(rq *rq)
{
	balance_callback_record *head = rq->pending_balance_callbacks;

	rq->pending_balance_callbacks = nullptr;
	return head;
}

static void put_prev_set_next_task(rq *rq, task_struct *prev, task_struct *next)
{
	prev->dl_server = nullptr;
	next->dl_server = rq->dl_server;
	rq->dl_server = nullptr;
	if (next == prev)
		return;
	prev->class_ops->put_prev_task(rq, prev, next);
	next->class_ops->set_next_task(rq, next, true);
}

static task_struct *pick_next_task(rq *rq, task_struct *prev, rq_lock_state *rf)
{
	task_struct *p;

	rq->dl_server = nullptr;
	// Every runnable task fair: no class walk and no balancing pass.
	if (!sched_class_above(prev->class_ops, &fair_class_table) &&
	    rq->nr_running == rq->fair_rq.h_nr_queued) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			// A deadline server left queued (the fair server after a
			// starved spell) stops only in the deadline pick: without the
			// walk it stayed queued on the idle processor, which then
			// looked busy with deadline work to every push and placement.
			if (unlikely(rq->dl.dl_nr_running))
				goto restart;
			p = idle_class_table.pick_task(rq);
			put_prev_set_next_task(rq, prev, p);
		}
		return p;
	}
restart:
	for_class_range(sc, prev->class_ops, &idle_class_table - 1)
		if (sc->balance && sc->balance(rq, rf))
			break;
	for_each_class(sc) {
		if (sc->pick_next_task) {
			p = sc->pick_next_task(rq, prev);
			if (p)
				return p;
		} else {
			p = sc->pick_task(rq);
			if (p) {
				put_prev_set_next_task(rq, prev, p);
				return p;
			}
		}
	}
	BUG();
}

static void finish_task_switch(task_struct *prev);

// Expanded in __schedule: resume saves __schedule's own frame, where the
// wait-channel walk of a sleeping task starts.
static __always_inline void context_switch(rq *rq, task_struct *prev, task_struct *next, rq_lock_state *rf)
{
	__atomic_store_n(&next->running_on_cpu, 1, __ATOMIC_RELAXED);

	if (!next->mm) {
		// A kernel thread borrows the address space it finds loaded.
		next->active_mm = prev->active_mm;
		if (prev->mm)
			mmgrab_lazy_tlb(prev->active_mm);
		else
			prev->active_mm = nullptr;
	} else {
		membarrier_switch_mm(rq, prev->active_mm, next->mm);
		switch_mm_irqs_off(prev->active_mm, next->mm, next);
		if (!prev->mm) {
			rq->mm_to_drop = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}

	// The task switched to releases the lock.
	rq_unpin_lock(rq, rf);
	prev = switch_to(prev, next);
	finish_task_switch(prev);
}

static noinline void __sched __schedule(int sched_mode)
{
	rq *rq = this_rq();
	task_struct *prev = rq->curr;
	task_struct *next;
	rq_lock_state rf;

	schedule_debug(prev);
	if (sched_feat(HRTICK) || sched_feat(HRTICK_DL))
		if (hrtimer_active(&rq->hires_tick_timer))
			hrtimer_cancel(&rq->hires_tick_timer);

	local_irq_disable();
	rcu_note_context_switch(sched_mode == SCHED_MODE_PREEMPT);

	rq_lock(rq, &rf);
	// A skip request becomes one skipped update; an active skip is spent.
	rq->clock_flags = (rq->clock_flags & (CLOCK_SKIP_REQUESTED | CLOCK_SKIP_ACTIVE)) << 1;
	update_rq_clock(rq);
	rq->clock_flags = CLOCK_UPDATED;

	unsigned long *switch_count = &prev->nr_involuntary_switches;
	unsigned int prev_state = READ_ONCE(prev->state);

	// A deadline server queued meanwhile (its timer fired) needs the pick to
	// find its class empty and stop it.
	if (sched_mode == SCHED_MODE_IDLE && !rq->nr_running && !rq->dl.dl_nr_running) {
		next = prev;
		goto picked;
	}
	if (sched_mode == SCHED_MODE_NONE && prev_state) {
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->state, TS_RUNNING);
		} else {
			int flags = DEQ_SLEEP | DEQ_NOCLOCK;

			prev->counted_in_load = (prev_state & TS_UNINTERRUPTIBLE) &&
						!(prev_state & (TS_NOLOAD | TS_FROZEN));
			if (prev_state & TS_SPECIAL_MASK)
				flags |= DEQ_SPECIAL;
			if (dequeue_task(rq, prev, flags)) {
				if (prev->counted_in_load)
					rq->nr_uninterruptible++;
				if (prev->waiting_for_io)
					atomic_inc(&rq->nr_iowait);
				// The last write to a blocking task: from here a waker may
				// take it.
				__atomic_store_n(&prev->queued_state, 0, __ATOMIC_RELEASE);
			}
		}
		switch_count = &prev->nr_voluntary_switches;
	}
	next = pick_next_task(rq, prev, &rf);
picked:
	__atomic_fetch_and(&task_thread_info(prev)->flags, ~WORK_NEED_RESCHED, __ATOMIC_SEQ_CST);
	rq->resched_seen_ns = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		if (prev->migrate_disable_depth && prev->allowed_ptr == &prev->allowed_mask) {
			// Pinned to this processor until it enables migration again.
			affinity_request ac = { cpumask_of(rq->cpu), nullptr, AFFINITY_MIGRATE_DISABLE };
			__do_set_cpus_allowed(prev, &ac);
		}
		context_switch(rq, prev, next, &rf);
	} else {
		rq_unpin_lock(rq, &rf);
		do_balance_callbacks(rq, splice_balance_callbacks(rq));
		raw_spin_rq_unlock(rq);
		local_irq_enable();
	}
}

// The second half of a switch, on the new task's stack with the lock taken by
// the old one and interrupts off.
static void finish_task_switch(task_struct *prev)
{
	rq *rq = this_rq();
	mm_struct *mm = rq->mm_to_drop;

	if (WARN_ONCE(preempt_count(), "corrupted preempt_count: %s/%d/0x%x\n", get_current()->comm,
		      task_pid_nr(get_current()), preempt_count()))
		preempt_count_set(0);

	rq->mm_to_drop = nullptr;
	unsigned int prev_state = READ_ONCE(prev->state);
	// The last write to prev: from here it may run elsewhere.
	__atomic_store_n(&prev->running_on_cpu, 0, __ATOMIC_RELEASE);

	do_balance_callbacks(rq, splice_balance_callbacks(rq));
	raw_spin_rq_unlock(rq);
	local_irq_enable();

	if (mm)
		mmdrop_lazy_tlb(mm);
	if (unlikely(prev_state == TS_DEAD)) {
		if (prev->class_ops->task_dead)
			prev->class_ops->task_dead(prev);
		put_task_struct_rcu_user(prev);
	}
}

static void sched_submit_work(task_struct *tsk)
{
	unsigned int state = READ_ONCE(tsk->state);

	if (!state)
		return;
	if (tsk->flags & TASK_WQ_WORKER)
		wq_worker_sleeping(tsk);
	WARN_ON_ONCE(state & TS_RTLOCK_WAIT);
}

extern "C" void __sched schedule()
{
	task_struct *tsk = get_current();

	sched_submit_work(tsk);
	do {
		__schedule(SCHED_MODE_NONE);
	} while (need_resched());
	if (tsk->flags & TASK_WQ_WORKER)
		wq_worker_running(tsk);
}

// The blocking sequence of a real-time mutex waiter: prepared as a sleep
// whatever the task's state says, then scheduled until no request remains.
void rt_mutex_pre_schedule()
{
	task_struct *tsk = get_current();

	if (tsk->flags & TASK_WQ_WORKER)
		wq_worker_sleeping(tsk);
	WARN_ON_ONCE(READ_ONCE(tsk->state) & TS_RTLOCK_WAIT);
}

void __sched rt_mutex_schedule()
{
	do {
		__schedule(SCHED_MODE_NONE);
	} while (need_resched());
}

void rt_mutex_post_schedule()
{
	task_struct *tsk = get_current();

	if (tsk->flags & TASK_WQ_WORKER)
		wq_worker_running(tsk);
}

void rt_mutex_futex_pre_schedule() {}
void rt_mutex_futex_post_schedule() {}

void __sched schedule_idle()
{
	WARN_ON_ONCE(get_current()->state);
	do {
		__schedule(SCHED_MODE_IDLE);
	} while (need_resched());
}

void __sched schedule_preempt_disabled()
{
	schedule();
}

void __sched preempt_schedule_irq()
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		local_irq_enable();
		__schedule(SCHED_MODE_PREEMPT);
		local_irq_disable();
	} while (need_resched());
}

int io_schedule_prepare()
{
	task_struct *p = get_current();
	int token = p->waiting_for_io;

	p->waiting_for_io = 1;
	return token;
}

void io_schedule_finish(int token)
{
	get_current()->waiting_for_io = token;
}

void __sched io_schedule()
{
	int token = io_schedule_prepare();

	schedule();
	io_schedule_finish(token);
}

long __sched io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);

	io_schedule_finish(token);
	return ret;
}

int __sched __cond_resched()
{
	if (!preempt_count() && need_resched() && !irqs_disabled()) {
		do {
			__schedule(SCHED_MODE_PREEMPT);
		} while (need_resched());
		return 1;
	}
	rcu_all_qs();
	return 0;
}

// Drops the lock for a pending reschedule, when nothing else forbids sleeping.
template <typename Lock, typename Unlock, typename Relock>
static int cond_resched_unlocked(Lock *lock, Unlock unlock, Relock relock)
{
	if (preempt_count() || !need_resched())
		return 0;
	unlock(lock);
	__cond_resched();
	relock(lock);
	return 1;
}

int __sched __cond_resched_lock(spinlock_t *lock)
{
	return cond_resched_unlocked(lock, spin_unlock, spin_lock);
}

int __sched __cond_resched_rwlock_read(rwlock_t *lock)
{
	return cond_resched_unlocked(lock, read_unlock, read_lock);
}

int __sched __cond_resched_rwlock_write(rwlock_t *lock)
{
	return cond_resched_unlocked(lock, write_unlock, write_lock);
}

void __sched yield()
{
	__set_current_state(TS_RUNNING);
	do_sched_yield();
}

int __sched yield_to(task_struct *p, bool preempt)
{
	task_struct *curr = get_current();
	rq *rq, *p_rq;
	unsigned long flags;
	int yielded = 0;

	raw_spin_lock_irqsave(&p->prio_lock, flags);
	rq = this_rq();
again:
	p_rq = task_rq(p);
	// Both processors busy with one task each: nothing to give way to. The
	// locks taken so far go back before the answer.
	if (rq->nr_running == 1 && p_rq->nr_running == 1) {
		raw_spin_unlock_irqrestore(&p->prio_lock, flags);
		return -ESRCH;
	}
	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}
	if (!curr->class_ops->yield_to_task || curr->class_ops != p->class_ops || task_on_cpu(p) ||
	    READ_ONCE(p->state))
		goto out_unlock;

	yielded = curr->class_ops->yield_to_task(rq, p);
	if (yielded && preempt && rq != p_rq)
		resched_curr(p_rq);
out_unlock:
	double_rq_unlock(rq, p_rq);
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
	if (yielded > 0)
		schedule();
	return yielded;
}

// ---- Wake-up ----

// 1: the state matched; -1: only the saved state did, which is now cleared
// (the task keeps sleeping on its lock); 0: neither.
static int ttwu_state_match(task_struct *p, unsigned int state)
{
	if (READ_ONCE(p->state) & state)
		return 1;
	if (READ_ONCE(p->parked_state) & state) {
		WRITE_ONCE(p->parked_state, TS_RUNNING);
		return -1;
	}
	return 0;
}

static void ttwu_do_activate(rq *rq, task_struct *p, int wake_flags, rq_lock_state *rf)
{
	int en_flags = ENQ_WAKEUP | ENQ_NOCLOCK;

	if (p->counted_in_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WAKE_SELECTED)
		en_flags |= ENQ_SELECTED;
	if (wake_flags & WAKE_MIGRATED)
		en_flags |= ENQ_MIGRATED;
	else if (p->waiting_for_io)
		atomic_dec(&task_rq(p)->nr_iowait);

	activate_task(rq, p, en_flags);
	wakeup_preempt(rq, p, wake_flags);
	WRITE_ONCE(p->state, TS_RUNNING);

	if (p->class_ops->task_woken) {
		rq_unpin_lock(rq, rf);
		p->class_ops->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}
	if (rq->idle_since) {
		s64 delta = static_cast<s64>(rq->clock - rq->idle_since);
		s64 avg = static_cast<s64>(rq->avg_idle);
		u64 max = 2 * rq->max_idle_balance_cost;

		avg += (delta - avg) / 8;
		rq->avg_idle = static_cast<u64>(avg) > max ? max : static_cast<u64>(avg);
		rq->idle_since = 0;
	}
}

// The task is still queued (woken before it blocked): only its state changes.
static bool ttwu_runnable(task_struct *p, int wake_flags)
{
	rq_lock_state rf;
	rq *rq = __task_rq_lock(p, &rf);
	bool ret = false;

	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		if (p->se.delayed)
			enqueue_task(rq, p, ENQ_NOCLOCK | ENQ_DELAYED);
		if (!task_on_cpu(p))
			wakeup_preempt(rq, p, wake_flags);
		WRITE_ONCE(p->state, TS_RUNNING);
		ret = true;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

void sched_ttwu_pending(void *arg)
{
	auto *node = static_cast<lockless_list_node *>(arg);
	rq *rq = this_rq();
	rq_lock_state rf;

	if (!node)
		return;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	while (node) {
		lockless_list_node *next = node->next;
		task_struct *p = container_of(container_of(node, &call_single_node::llist),
					      &task_struct::wake_list_node);

		if (WARN_ON_ONCE(task_on_cpu(p)))
			while (task_on_cpu(p))
				cpu_relax();
		if (WARN_ON_ONCE(task_cpu(p) != cpu_of(rq)))
			set_task_cpu(p, cpu_of(rq));
		ttwu_do_activate(rq, p, p->remote_wake_pending ? WAKE_MIGRATED : 0, &rf);
		node = next;
	}
	// Only now: idle_cpu must not see an idle processor with nothing pending
	// while a woken task is still on its way.
	WRITE_ONCE(rq->wakeups_pending, 0);
	rq_unlock_irqrestore(rq, &rf);
}

bool call_function_single_prep_ipi(int cpu)
{
	(void)cpu;
	return true;
}

static bool ttwu_queue_cond(task_struct *p, int cpu)
{
	if (!sched_feat(TTWU_QUEUE))
		return false;
	if (p->class_ops == &stop_class_table)
		return false;
	if (!cpu_active(cpu) || !cpumask_test_cpu(cpu, p->allowed_ptr))
		return false;
	if (cpu == smp_processor_id())
		return false;
	if (!cpus_share_cache(smp_processor_id(), cpu))
		return true;
	return !READ_ONCE(cpu_rq(cpu)->nr_running);
}

// Hands the task to cpu's own wake list: the target does the enqueue, so the
// waker never spins on a remote lock.
static bool ttwu_queue_wakelist(task_struct *p, int cpu, int wake_flags)
{
	if (!ttwu_queue_cond(p, cpu))
		return false;
	sched_clock_cpu(cpu);
	p->remote_wake_pending = !!(wake_flags & WAKE_MIGRATED);
	WRITE_ONCE(cpu_rq(cpu)->wakeups_pending, 1);
	__smp_call_single_queue(cpu, &p->wake_list_node.llist);
	return true;
}

static void ttwu_queue(task_struct *p, int cpu, int wake_flags)
{
	rq *rq = cpu_rq(cpu);
	rq_lock_state rf;

	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu;

	if (p == get_current()) {
		// The current task cannot be queued or moved concurrently: no locks.
		WARN_ON_ONCE(p->se.delayed);
		int match = ttwu_state_match(p, state);

		if (match > 0)
			WRITE_ONCE(p->state, TS_RUNNING);
		return match != 0;
	}

	raw_spin_lock_irqsave(&p->prio_lock, flags);
	// Orders the waker's condition store before the state read: a sleeper that
	// tests its condition without a lock after setting its state either sees
	// the condition or is seen sleeping here.
	smp_mb();
	switch (ttwu_state_match(p, state)) {
	case 0:
		raw_spin_unlock_irqrestore(&p->prio_lock, flags);
		return 0;
	case -1:
		raw_spin_unlock_irqrestore(&p->prio_lock, flags);
		return 1;
	}
	wake_flags |= WAKE_TTWU;

	// queued_state only after the state, running_on_cpu only after queued_state.
	smp_rmb();
	if (__atomic_load_n(&p->queued_state, __ATOMIC_ACQUIRE) && ttwu_runnable(p, wake_flags))
		goto out;

	WRITE_ONCE(p->state, TS_WAKING);
	// Still being switched out on its processor: let that processor enqueue it
	// once the switch is complete.
	if (task_on_cpu(p) && ttwu_queue_wakelist(p, task_cpu(p), wake_flags))
		goto out;
	while (task_on_cpu(p))
		cpu_relax();

	cpu = select_task_rq(p, p->placed_cpu, &wake_flags);
	if (task_cpu(p) != cpu) {
		if (p->waiting_for_io)
			atomic_dec(&task_rq(p)->nr_iowait);
		wake_flags |= WAKE_MIGRATED;
		set_task_cpu(p, cpu);
	}
	ttwu_queue(p, cpu, wake_flags);
out:
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
	return 1;
}

int wake_up_process(task_struct *p)
{
	return try_to_wake_up(p, TS_NORMAL, 0);
}

int wake_up_state(task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

int default_wake_function(wait_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	(void)key;
	// Wait queues pass no other hints.
	WARN_ON_ONCE(wake_flags & ~(WAKE_SYNC | WAKE_CURRENT_CPU));
	return try_to_wake_up(static_cast<task_struct *>(entry->private_), mode, wake_flags);
}

void kick_process(task_struct *p)
{
	int cpu = task_cpu(p);

	if (cpu != smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
}

void wake_up_if_idle(int cpu)
{
	rq *rq = cpu_rq(cpu);
	rq_lock_state rf;

	if (!is_idle_task(READ_ONCE(rq->curr)))
		return;
	rq_lock_irqsave(rq, &rf);
	if (is_idle_task(rq->curr))
		resched_curr(rq);
	rq_unlock_irqrestore(rq, &rf);
}

void wake_up_nohz_cpu(int cpu)
{
	if (!cpu_online(cpu) || cpu == smp_processor_id())
		return;
	__atomic_fetch_or(&task_thread_info(cpu_rq(cpu)->idle)->flags, WORK_NEED_RESCHED, __ATOMIC_SEQ_CST);
	smp_send_reschedule(cpu);
}

int task_call_func(task_struct *p, int (*func)(task_struct *p, void *arg), void *arg)
{
	rq_lock_state rf;
	rq *rq = nullptr;
	int ret;

	raw_spin_lock_irqsave(&p->prio_lock, rf.flags);
	unsigned int state = READ_ONCE(p->state);

	if (state == TS_RUNNING || state == TS_WAKING || __atomic_load_n(&p->queued_state, __ATOMIC_ACQUIRE))
		rq = __task_rq_lock(p, &rf);
	else
		// Blocked, and prio_lock holds off its wake-up.
		while (task_on_cpu(p))
			cpu_relax();
	ret = func(p, arg);
	if (rq)
		__task_rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->prio_lock, rf.flags);
	return ret;
}

task_struct *cpu_curr_snapshot(int cpu)
{
	rq *rq = cpu_rq(cpu);
	rq_lock_state rf;

	rq_lock_irqsave(rq, &rf);
	task_struct *t = rq->curr;
	rq_unlock_irqrestore(rq, &rf);
	return t;
}

// wait_task_inactive's answer carries the top bit, so that a count of 0 still
// reads as a match.
constexpr unsigned long NCSW_MATCHED = 1ul << (sizeof(unsigned long) * 8 - 1);

unsigned long wait_task_inactive(task_struct *p, unsigned int match_state)
{
	for (;;) {
		while (task_on_cpu(p)) {
			unsigned long flags;
			bool match;

			raw_spin_lock_irqsave(&p->prio_lock, flags);
			match = (READ_ONCE(p->state) & match_state) || (READ_ONCE(p->parked_state) & match_state);
			raw_spin_unlock_irqrestore(&p->prio_lock, flags);
			if (!match)
				return 0;
			cpu_relax();
		}

		rq_lock_state rf;
		rq *rq = task_rq_lock(p, &rf);
		unsigned long ncsw = 0;
		bool running, queued;

		if (p->se.delayed) {
			update_rq_clock(rq);
			dequeue_task(rq, p, DEQ_SLEEP | DEQ_DELAYED);
		}
		running = task_on_cpu(p);
		queued = task_on_rq_queued(p);
		if (READ_ONCE(p->state) & match_state) {
			ncsw = p->nr_voluntary_switches | NCSW_MATCHED;
		} else if (READ_ONCE(p->parked_state) & match_state) {
			ncsw = p->nr_voluntary_switches | NCSW_MATCHED;
			queued = true;
		}
		task_rq_unlock(rq, p, &rf);

		if (!ncsw)
			return 0;
		if (running)
			continue;
		if (queued) {
			ktime_t to = NSEC_PER_SEC / HZ;

			set_current_state(TS_UNINTERRUPTIBLE);
			schedule_hrtimeout(&to, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
			continue;
		}
		return ncsw;
	}
}

// ---- Task creation, first run and death ----

static void __sched_fork(u64 clone_flags, task_struct *p)
{
	(void)clone_flags;
	p->queued_state = 0;
	p->se.on_queue = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.sum_exec_at_pick = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	p->se.saved_lag = 0;
	INIT_LIST_HEAD(&p->se.task_link);
	WARN_ON_ONCE(p->se.delayed);
	p->se.queue_cfs_rq = nullptr;

	init_dl_entity(&p->dl);

	INIT_LIST_HEAD(&p->rt.queue_link);
	p->rt.watchdog_ticks = 0;
	p->rt.slice_left = rr_slice_ticks;
	p->rt.counted = 0;
	p->rt.listed = 0;

	p->wake_list_node.flags = CSD_TYPE_TTWU;
	p->affinity_pending_ptr = nullptr;
}

int sched_fork(u64 clone_flags, task_struct *p)
{
	__sched_fork(clone_flags, p);
	// Nobody may wake or queue the task before wake_up_new_task.
	p->state = TS_NEW;
	// A priority-inheritance boost of the parent is not inherited.
	p->prio = get_current()->base_prio;

	if (unlikely(p->reset_sched_on_fork)) {
		if (p->policy == SCHED_DEADLINE || p->policy == SCHED_FIFO || p->policy == SCHED_RR) {
			p->policy = SCHED_NORMAL;
			p->nice_prio = DEFAULT_PRIO;
			p->rt_priority = 0;
			p->timer_slack = p->default_timer_slack;
		} else if (p->nice_prio < DEFAULT_PRIO) {
			p->nice_prio = DEFAULT_PRIO;
		}
		p->prio = p->base_prio = p->nice_prio;
		set_load_weight(p, false);
		p->se.slice_custom = 0;
		p->se.slice = sysctl_sched_base_slice;
		p->reset_sched_on_fork = 0;
	}

	if (p->prio < 0)
		return -EAGAIN;
	p->class_ops = p->prio < MAX_RT_PRIO ? &realtime_class_table : &fair_class_table;

	init_entity_runnable_average(&p->se);

	p->running_on_cpu = 0;
	task_thread_info(p)->preempt_count = 0;
	plist_node_init(&p->rt_push_node, MAX_PRIO);
	rb_clear_node(&p->dl_push_node);
	return 0;
}

void sched_cgroup_fork(task_struct *p, clone_request *request)
{
	unsigned long flags;

	(void)request;
	raw_spin_lock_irqsave(&p->prio_lock, flags);
	// Only the root group exists until the processor controller is built.
	p->cpu_group = &root_task_group;
	__set_task_cpu(p, smp_processor_id());
	if (p->class_ops->task_fork)
		p->class_ops->task_fork(p);
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
}

void sched_post_fork(task_struct *p)
{
	(void)p;
}

void sched_cancel_fork(task_struct *p)
{
	(void)p;
}

void wake_up_new_task(task_struct *p)
{
	rq_lock_state rf;
	int wake_flags = WAKE_FORK;

	raw_spin_lock_irqsave(&p->prio_lock, rf.flags);
	WRITE_ONCE(p->state, TS_RUNNING);
	p->previous_wake_cpu = task_cpu(p);
	__set_task_cpu(p, select_task_rq(p, task_cpu(p), &wake_flags));

	rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	activate_task(rq, p, ENQ_NOCLOCK | ENQ_INITIAL);
	wakeup_preempt(rq, p, wake_flags);
	if (p->class_ops->task_woken) {
		rq_unpin_lock(rq, &rf);
		p->class_ops->task_woken(rq, p);
		rq_repin_lock(rq, &rf);
	}
	task_rq_unlock(rq, p, &rf);
}

extern "C" void schedule_tail(task_struct *prev)
{
	// Releases the run-queue lock held since the parent's __schedule.
	finish_task_switch(prev);
	// The child's own number, stored before it runs a user instruction; a
	// bad address is the child's problem alone.
	task_struct *cur = get_current();
	if (cur->tid_set_addr) {
		int nr = task_pid_vnr(cur);
		(void)copy_to_user(cur->tid_set_addr, &nr, sizeof(nr));
	}
	recalc_sigpending();
}

void init_idle(task_struct *idle, int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&idle->prio_lock, flags);
	raw_spin_rq_lock_nested(rq, 0);

	idle->state = TS_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= TASK_KTHREAD | TASK_NO_SETAFFINITY;
	kthread_set_per_cpu(idle, cpu);

	affinity_request ac = { cpumask_of(cpu), nullptr, 0 };
	set_cpus_allowed_common(idle, &ac);
	__set_task_cpu(idle, cpu);

	rq->idle = idle;
	WRITE_ONCE(rq->curr, idle);
	idle->queued_state = ON_RQ_QUEUED;
	idle->running_on_cpu = 1;

	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->prio_lock, flags);

	task_thread_info(idle)->preempt_count = 0;
	idle->class_ops = &idle_class_table;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

[[noreturn]] void __sched do_task_dead()
{
	task_struct *tsk = get_current();
	unsigned long flags;

	// A special state, set under prio_lock: a concurrent wake-up cannot undo it.
	raw_spin_lock_irqsave(&tsk->prio_lock, flags);
	WRITE_ONCE(tsk->state, TS_DEAD);
	raw_spin_unlock_irqrestore(&tsk->prio_lock, flags);
	tsk->flags |= TASK_NOFREEZE;

	__schedule(SCHED_MODE_NONE);
	BUG();
}

// ---- Tick, high-resolution tick and statistics ----

static bool latency_reported;

static u64 cpu_resched_latency(rq *rq)
{
	int latency_warn_ms = READ_ONCE(sysctl_resched_latency_warn_ms);
	u64 resched_latency, now = rq_clock(rq);

	if (sysctl_resched_latency_warn_once && latency_reported)
		return 0;
	if (!need_resched() || !latency_warn_ms)
		return 0;
	if (system_state == SYSTEM_BOOTING)
		return 0;
	if (!rq->resched_seen_ns) {
		rq->resched_seen_ns = now;
		rq->resched_pending_ticks = 0;
		return 0;
	}
	rq->resched_pending_ticks++;
	resched_latency = now - rq->resched_seen_ns;
	if (resched_latency <= static_cast<u64>(latency_warn_ms) * NSEC_PER_MSEC)
		return 0;
	latency_reported = true;
	return resched_latency;
}

void sched_tick()
{
	int cpu = smp_processor_id();
	rq *rq = cpu_rq(cpu);
	rq_lock_state rf;
	u64 resched_latency = 0;

	rq_lock(rq, &rf);
	task_struct *curr = rq->curr;
	update_rq_clock(rq);
	curr->class_ops->task_tick(rq, curr, 0);
	if (sched_feat(LATENCY_WARN))
		resched_latency = cpu_resched_latency(rq);
	calc_global_load_tick(rq);
	rq_unlock(rq, &rf);

	if (resched_latency)
		resched_latency_warn(cpu, resched_latency);
	if (curr->flags & TASK_WQ_WORKER)
		wq_worker_tick(curr);
	rq->idle_when_checked = idle_cpu(cpu);
	sched_balance_trigger(rq);
}

static void hrtick_start_local(rq *rq)
{
	hrtimer_start_range_ns(&rq->hires_tick_timer, rq->hires_tick_expiry, 0,
			       HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED | HRTIMER_MODE_HARD);
}

static void __hrtick_start(void *arg)
{
	auto *rq = static_cast<struct rq *>(arg);
	rq_lock_state rf;

	rq_lock(rq, &rf);
	hrtick_start_local(rq);
	rq_unlock(rq, &rf);
}

void hrtick_start(rq *rq, u64 delay)
{
	// Shorter slices would flood the timer.
	if (delay < 10000)
		delay = 10000;
	rq->hires_tick_expiry = hrtimer_cb_get_time(&rq->hires_tick_timer) + static_cast<ktime_t>(delay);
	if (rq == this_rq())
		hrtick_start_local(rq);
	else if (!(READ_ONCE(rq->hrtick_call.node.flags) & CSD_FLAG_LOCK))
		smp_call_function_single_async(cpu_of(rq), &rq->hrtick_call);
}

static hrtimer_restart hrtick(hrtimer *timer)
{
	rq *rq = container_of(timer, &rq::hires_tick_timer);
	rq_lock_state rf;

	WARN_ON_ONCE(cpu_of(rq) != smp_processor_id());
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	rq->curr->class_ops->task_tick(rq, rq->curr, 1);
	rq_unlock(rq, &rf);
	return HRTIMER_NORESTART;
}

unsigned int nr_running()
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_online_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_running);
	return sum;
}

u64 nr_context_switches_cpu(int cpu)
{
	return cpu_rq(cpu)->nr_switches;
}

u64 nr_context_switches()
{
	u64 sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += cpu_rq(cpu)->nr_switches;
	return sum;
}

unsigned int nr_iowait_cpu(int cpu)
{
	return atomic_read(&cpu_rq(cpu)->nr_iowait);
}

unsigned int nr_iowait()
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += nr_iowait_cpu(cpu);
	return sum;
}

u64 task_sched_runtime(task_struct *p)
{
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);

	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->class_ops->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

static void nohz_csd_func(void *info)
{
	auto *rq = static_cast<struct rq *>(info);
	unsigned int flags = atomic_fetch_andnot(0x0f, &rq->nohz_kick_flags) & 0x0f;

	WARN_ON(!(flags & (0x1 | 0x2 | 0x8)));
	rq->idle_when_checked = idle_cpu(cpu_of(rq));
	if (rq->idle_when_checked) {
		rq->tickless_balance_kick = flags;
		raise_softirq_irqoff(SCHED_SOFTIRQ);
	}
}

int get_nohz_timer_target()
{
	int cpu = smp_processor_id();
	sched_domain *sd;
	unsigned int i;

	if (!idle_cpu(cpu))
		return cpu;
	// The nearest busy processor takes the timer, so that this one may sleep.
	rcu_read_guard guard;
	for_each_domain(cpu, sd) {
		for_each_cpu(i, sched_domain_span(sd)) {
			if (static_cast<int>(i) == cpu || !cpu_possible(i))
				continue;
			if (!idle_cpu(static_cast<int>(i)))
				return static_cast<int>(i);
		}
	}
	return cpu;
}

// The letter of a task state: "RSDTtXZPI" by the highest of the low seven bits.
char task_state_to_char(task_struct *p)
{
	unsigned int state = READ_ONCE(p->state);
	unsigned int index;

	if ((state & TS_IDLE) == TS_IDLE)
		index = 8;
	else if (state & (TS_RTLOCK_WAIT | TS_FROZEN))
		index = 2;
	else
		index = (state & 0x7f) ? __fls(state & 0x7f) + 1 : 0;
	return "RSDTtXZPI"[index];
}

void sched_show_task(task_struct *p)
{
	if (!p->stack)
		return;
	printk(KERN_INFO "task:%-15.15s state:%c", p->comm, task_state_to_char(p));
	if (READ_ONCE(p->state) == TS_RUNNING)
		printk(KERN_CONT "  running task    ");
	// The real parent's number while p is alive.
	int ppid = !p->exit_stage && p->birth_parent ? p->birth_parent->tid : 0;

	printk(KERN_CONT " stack:%-5lu pid:%-5d tgid:%-5d ppid:%-6d task_flags:0x%04x flags:0x%08lx\n", 0ul,
	       p->tid, p->tgid, ppid, p->flags, task_thread_info(p)->flags);
	show_stack(p, nullptr, KERN_INFO);
}

static void show_task_filtered(task_struct *p, unsigned int state_filter)
{
	unsigned int state = READ_ONCE(p->state);

	if (!state_filter)
		sched_show_task(p);
	else if ((state & state_filter) && !(state_filter == TS_UNINTERRUPTIBLE && (state & TS_NOLOAD)))
		sched_show_task(p);
}

void show_state_filter(unsigned int state_filter)
{
	rcu_read_guard guard;

	// Every thread of every process: the leaders are on init_task's list, each
	// process's threads on its signal record.
	show_task_filtered(&init_task, state_filter);
	for (task_struct *g : list_entries<&task_struct::tasks>(&init_task.tasks))
		for (task_struct *t : list_entries<&task_struct::thread_link>(&g->signal->thread_list))
			show_task_filtered(t, state_filter);
}

void dump_cpu_task(int cpu)
{
	// The processor-backtrace facility takes every request in this build, the
	// current processor's included: its interrupted registers are printed there.
	arch_trigger_cpumask_backtrace(cpumask_of(cpu), -1);
}

unsigned long get_wchan(task_struct *p)
{
	unsigned long ip = 0;

	if (!p || p == get_current())
		return 0;
	raw_spin_lock_irq(&p->prio_lock);
	unsigned int state = READ_ONCE(p->state);
	// Running or being woken: no place where it sleeps.
	if ((state & ~TS_WAKING) && !READ_ONCE(p->queued_state))
		ip = __get_wchan(p);
	raw_spin_unlock_irq(&p->prio_lock);
	return ip;
}

extern char __sched_text_start[], __sched_text_end[];

bool in_sched_functions(unsigned long addr)
{
	return in_lock_functions(addr) || (addr >= reinterpret_cast<unsigned long>(__sched_text_start) &&
					   addr < reinterpret_cast<unsigned long>(__sched_text_end));
}

// ---- Start-up ----

void __init sched_init()
{
	unsigned long ptr = 0;
	unsigned int i;

	BUG_ON(!sched_class_above(&stop_class_table, &deadline_class_table));
	BUG_ON(!sched_class_above(&deadline_class_table, &realtime_class_table));
	BUG_ON(!sched_class_above(&realtime_class_table, &fair_class_table));
	BUG_ON(!sched_class_above(&fair_class_table, &idle_class_table));

	wait_bit_init();

	// The root group's per-processor entities and queues: fair entities, fair
	// queues, real-time entities, real-time queues.
	ptr = reinterpret_cast<unsigned long>(kzalloc(4 * nr_cpu_ids * sizeof(void *), GFP_NOWAIT));
	BUG_ON(!ptr);
	root_task_group.se = reinterpret_cast<schedulable_entity **>(ptr);
	ptr += nr_cpu_ids * sizeof(void *);
	root_task_group.cfs_rq = reinterpret_cast<cfs_rq **>(ptr);
	ptr += nr_cpu_ids * sizeof(void *);
	root_task_group.rt_se = reinterpret_cast<rt_entity **>(ptr);
	ptr += nr_cpu_ids * sizeof(void *);
	root_task_group.rt_rq = reinterpret_cast<rt_rq **>(ptr);
	root_task_group.shares = NICE_0_LOAD;

	init_defrootdomain();
	init_rt_bandwidth(&root_task_group.rt_budget, global_rt_period(), global_rt_runtime());

	task_group_cache = kmem_cache_create("task_group", sizeof(task_group), 64, 0, nullptr);
	list_add(&root_task_group.list, &task_groups);
	INIT_LIST_HEAD(&root_task_group.children);
	INIT_LIST_HEAD(&root_task_group.siblings);

	for_each_possible_cpu(i) {
		rq *rq = cpu_rq(i);

		raw_spin_lock_init(&rq->lock);
		rq->nr_running = 0;
		rq->load_active = 0;
		rq->load_update_due = jiffies + LOAD_FREQ;
		init_cfs_rq(&rq->fair_rq);
		init_rt_rq(&rq->rt);
		init_dl_rq(&rq->dl);
		INIT_LIST_HEAD(&rq->leaf_cfs_list);
		rq->leaf_cfs_insert = &rq->leaf_cfs_list;
		init_tg_cfs_entry(&root_task_group, &rq->fair_rq, nullptr, i, nullptr);
		rq->rt.rt_runtime = global_rt_runtime();
		init_tg_rt_entry(&root_task_group, &rq->rt, nullptr, i, nullptr);
		rq->cpu_capacity = SCHED_CAPACITY_SCALE;
		rq->pending_balance_callbacks = &noop_balance_callback;
		rq->next_balance = jiffies;
		rq->active_balance_pending = 0;
		rq->push_target_cpu = 0;
		rq->cpu = i;
		rq->online = 0;
		rq->idle_since = 0;
		rq->avg_idle = 2 * sysctl_sched_migration_cost;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		INIT_LIST_HEAD(&rq->fair_tasks);
		rq_attach_root(rq, &def_root_domain);
		rq->blocked_load_tick = jiffies;
		atomic_set(&rq->nohz_kick_flags, 0);
		rq->nohz_kick_call = { { { nullptr }, 0 }, nohz_csd_func, rq };
		rq->hrtick_call = { { { nullptr }, 0 }, __hrtick_start, rq };
		hrtimer_setup(&rq->hires_tick_timer, hrtick, CLOCK_MONOTONIC, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
		atomic_set(&rq->nr_iowait, 0);
		fair_server_init(rq);
		cpumask_clear(&rq->temp_cpu_mask);
	}

	task_struct *boot = get_current();

	set_load_weight(&init_task, false);
	init_task.se.slice = sysctl_sched_base_slice;

	// The boot task becomes this processor's idle task: it borrows the kernel's
	// own address space (none is separate here) and needs a kernel-thread record.
	WARN_ON_ONCE(!set_kthread_struct(boot));
	boot->cpu_group = &root_task_group;
	__sched_fork(0, boot);
	init_idle(boot, smp_processor_id());

	calc_load_update = jiffies + LOAD_FREQ;
	idle_thread_set_boot_cpu();
	init_sched_fair_class();

	scheduler_running = 1;
}

void set_rq_online(rq *rq)
{
	if (rq->online)
		return;
	cpumask_set_cpu(cpu_of(rq), &rq->root_dom->online);
	rq->online = 1;
	for_each_class(class_)
		if (class_->rq_online)
			class_->rq_online(rq);
}

void set_rq_offline(rq *rq)
{
	if (!rq->online)
		return;
	update_rq_clock(rq);
	for_each_class(class_)
		if (class_->rq_offline)
			class_->rq_offline(rq);
	cpumask_clear_cpu(cpu_of(rq), &rq->root_dom->online);
	rq->online = 0;
}

int sched_cpu_starting(unsigned int cpu)
{
	cpu_rq(static_cast<int>(cpu))->load_update_due = calc_load_update;
	update_max_interval();
	return 0;
}

int sched_cpu_activate(unsigned int cpu)
{
	rq *rq = cpu_rq(static_cast<int>(cpu));
	rq_lock_state rf;

	set_cpu_active(cpu, true);
	if (sched_smp_initialized)
		cpuset_update_active_cpus();
	rq_lock_irqsave(rq, &rf);
	if (rq->root_dom) {
		BUG_ON(!cpumask_test_cpu(cpu, &rq->root_dom->span));
		set_rq_online(rq);
	}
	rq_unlock_irqrestore(rq, &rf);
	return 0;
}

int sched_cpu_deactivate(unsigned int cpu)
{
	rq *rq = cpu_rq(static_cast<int>(cpu));
	rq_lock_state rf;
	int ret;

	ret = dl_bw_deactivate(static_cast<int>(cpu));
	if (ret)
		return ret;
	nohz_balance_exit_idle(rq);
	set_cpu_active(cpu, false);
	// Every wake-up from here on sees the processor inactive.
	synchronize_rcu();
	rq_lock_irqsave(rq, &rf);
	if (rq->root_dom) {
		BUG_ON(!cpumask_test_cpu(cpu, &rq->root_dom->span));
		set_rq_offline(rq);
	}
	rq_unlock_irqrestore(rq, &rf);
	if (sched_smp_initialized)
		cpuset_update_active_cpus();
	return 0;
}

void __init sched_init_smp()
{
	prandom_seed_full_state(&sched_rnd_state);
	sched_domains_mutex_lock();
	sched_init_domains(cpu_active_mask);
	sched_domains_mutex_unlock();

	if (set_cpus_allowed_ptr(get_current(), cpu_possible_mask) < 0)
		BUG();
	get_current()->flags &= ~TASK_NO_SETAFFINITY;
	// The base slice grows with the processors: 1,400,000 ns on two.
	sched_init_granularity();
	init_sched_rt_class();
	init_sched_dl_class();
	sched_init_dl_servers();
	sched_smp_initialized = true;
}

static int __init migration_init()
{
	sched_cpu_starting(static_cast<unsigned int>(smp_processor_id()));
	return 0;
}
early_initcall(migration_init);

// The scheduler's own sysctl table: no entries in this build.
static int __init sched_core_sysctl_init()
{
	__register_sysctl_init("kernel", nullptr, "sched_core_sysctls", 0);
	return 0;
}
late_initcall(sched_core_sysctl_init);

static int __init setup_proxy_exec(char *)
{
	pr_warn("CONFIG_SCHED_PROXY_EXEC=n, so it cannot be enabled or disabled at boot time\n");
	return 0;
}
__setup("sched_proxy_exec", setup_proxy_exec);

static int __init setup_resched_latency_warn_ms(char *str)
{
	long val;

	if (kstrtol(str, 0, &val)) {
		pr_warn("Unable to set resched_latency_warn_ms\n");
		return 1;
	}
	sysctl_resched_latency_warn_ms = val;
	return 1;
}
__setup("resched_latency_warn_ms=", setup_resched_latency_warn_ms);

bool rt_group_sched_enabled = true;

static int __init setup_rt_group_sched(char *str)
{
	long val;

	if (kstrtol(str, 0, &val) || val < 0 || val > 1) {
		pr_warn("Unable to set rt_group_sched\n");
		return 1;
	}
	rt_group_sched_enabled = val;
	return 1;
}
__setup("rt_group_sched=", setup_rt_group_sched);
