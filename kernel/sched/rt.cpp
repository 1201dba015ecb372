// The real-time class: first-in-first-out and round-robin tasks, picked
// strictly by priority value through a bitmap of non-empty lists, and the
// real-time bandwidth limit that keeps them from starving the other classes.
#include "sched.h"
#include "pelt.h"

#include <vorna/cpu.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/stop_machine.h>
#include <vorna/sysctl.h>
#include <vorna/timekeeping.h>

// The global settings, in microseconds (runtime -1: no limit), and the
// round-robin slice in milliseconds with its value in ticks.
int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
int sysctl_sched_rr_timeslice = RR_TIMESLICE * 1000 / HZ;
unsigned int rr_slice_ticks = RR_TIMESLICE;

// Serialises bandwidth changes with the schedulability check.
static DEFINE_MUTEX(rt_constraints_lock);

static DEFINE_PER_CPU(cpumask, local_cpu_mask);
static DEFINE_PER_CPU(balance_callback_record, rt_push_head);
static DEFINE_PER_CPU(balance_callback_record, rt_pull_head);

// Bit 100 of the bitmap is always set: it ends every first-bit search.
constexpr int RT_BITMAP_END = MAX_RT_PRIO;
constexpr int RT_PRIO_NONE = MAX_RT_PRIO - 1;

static void push_rt_tasks(rq *rq);
static void pull_rt_task(rq *rq);

// ---- Entities and queues ----

static task_struct *rt_task_of(rt_entity *rt_se)
{
	return container_of(rt_se, &task_struct::rt);
}

static rq *rq_of_rt_rq(rt_rq *rt_rq)
{
	return rt_rq->owner_rq;
}

static rq *rq_of_rt_se(rt_entity *rt_se)
{
	return rt_se->queue_rq->owner_rq;
}

static bool on_rt_rq(const rt_entity *rt_se)
{
	return rt_se->counted;
}

static bool is_top_rt_rq(rt_rq *rt_rq)
{
	return rt_rq == &rq_of_rt_rq(rt_rq)->rt;
}

#define for_each_sched_rt_entity(rt_se) for (; (rt_se); (rt_se) = (rt_se)->parent)

static int rt_se_prio(rt_entity *rt_se)
{
	if (rt_se->own_rq)
		return rt_se->own_rq->top_prio;
	return rt_task_of(rt_se)->prio;
}

static unsigned int rt_se_nr_running(rt_entity *rt_se)
{
	return rt_se->own_rq ? rt_se->own_rq->rt_nr_running : 1;
}

static unsigned int rt_se_rr_nr_running(rt_entity *rt_se)
{
	if (rt_se->own_rq)
		return rt_se->own_rq->rr_count;
	return rt_task_of(rt_se)->policy == SCHED_RR;
}

// Raised by priority inheritance: a task above its own priority, a group
// holding such a task.
static bool rt_se_boosted(rt_entity *rt_se)
{
	if (rt_se->own_rq)
		return rt_se->own_rq->nr_boosted;
	task_struct *p = rt_task_of(rt_se);

	return p->prio != p->base_prio;
}

// Used up its runtime, and no boosted task keeps it running.
static bool rt_rq_throttled(const rt_rq *rt_rq)
{
	return rt_rq->rt_throttled && !rt_rq->nr_boosted;
}

static bool has_pushable_tasks(const rq *rq)
{
	return !plist_head_empty(&rq->rt.pushable_list);
}

static void bitmap_set_prio(rt_rq *rt_rq, int prio)
{
	rt_rq->prio_bitmap[prio / 32] |= 1u << (prio % 32);
}

static void bitmap_clear_prio(rt_rq *rt_rq, int prio)
{
	rt_rq->prio_bitmap[prio / 32] &= ~(1u << (prio % 32));
}

// The most urgent non-empty list; RT_BITMAP_END when all are empty.
static int rt_first_prio(const rt_rq *rt_rq)
{
	for (int w = 0;; w++)
		if (rt_rq->prio_bitmap[w])
			return w * 32 + __builtin_ctz(rt_rq->prio_bitmap[w]);
}

void init_rt_rq(rt_rq *rt_rq)
{
	for (list_head &queue : rt_rq->prio_queues)
		INIT_LIST_HEAD(&queue);
	for (u32 &word : rt_rq->prio_bitmap)
		word = 0;
	bitmap_set_prio(rt_rq, RT_BITMAP_END);
	rt_rq->rt_nr_running = 0;
	rt_rq->rr_count = 0;
	rt_rq->top_prio = RT_PRIO_NONE;
	rt_rq->highest_pushable_prio = RT_PRIO_NONE;
	rt_rq->overload_flag = false;
	plist_head_init(&rt_rq->pushable_list);
	rt_rq->queued_on_rq = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
	raw_spin_lock_init(&rt_rq->runtime_lock);
	rt_rq->nr_boosted = 0;
	rt_rq->group = &root_task_group;
}

void init_tg_rt_entry(task_group *tg, rt_rq *rt_rq, rt_entity *rt_se, int cpu, rt_entity *parent)
{
	rq *rq = cpu_rq(cpu);

	rt_rq->top_prio = RT_PRIO_NONE;
	rt_rq->nr_boosted = 0;
	rt_rq->owner_rq = rq;
	rt_rq->group = tg;
	tg->rt_rq[cpu] = rt_rq;
	tg->rt_se[cpu] = rt_se;
	if (!rt_se)
		return;
	rt_se->queue_rq = parent ? parent->own_rq : &rq->rt;
	rt_se->own_rq = rt_rq;
	rt_se->parent = parent;
	INIT_LIST_HEAD(&rt_se->queue_link);
}

void init_sched_rt_class()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		cpumask_clear(per_cpu_ptr(&local_cpu_mask, cpu));
}

// ---- Overload marking and the pushable list ----

// Other processors read the mask and count without the lock: the bit is set
// before the count rises and cleared after it falls.
static void rt_set_overload(rq *rq)
{
	root_domain *rd = rq->root_dom;

	if (!rq->online)
		return;
	cpumask_set_cpu(rq->cpu, &rd->overload_mask);
	smp_wmb();
	atomic_inc(&rd->overload_count);
}

static void rt_clear_overload(rq *rq)
{
	root_domain *rd = rq->root_dom;

	if (!rq->online)
		return;
	atomic_dec(&rd->overload_count);
	smp_wmb();
	cpumask_clear_cpu(rq->cpu, &rd->overload_mask);
}

static void enqueue_pushable_task(rq *rq, task_struct *p)
{
	plist_del(&p->rt_push_node, &rq->rt.pushable_list);
	plist_node_init(&p->rt_push_node, p->prio);
	plist_add(&p->rt_push_node, &rq->rt.pushable_list);
	if (p->prio < rq->rt.highest_pushable_prio)
		rq->rt.highest_pushable_prio = p->prio;
	if (!rq->rt.overload_flag) {
		rt_set_overload(rq);
		rq->rt.overload_flag = true;
	}
}

static void dequeue_pushable_task(rq *rq, task_struct *p)
{
	plist_del(&p->rt_push_node, &rq->rt.pushable_list);
	if (has_pushable_tasks(rq)) {
		rq->rt.highest_pushable_prio = plist_first(&rq->rt.pushable_list)->prio;
		return;
	}
	rq->rt.highest_pushable_prio = RT_PRIO_NONE;
	if (rq->rt.overload_flag) {
		rt_clear_overload(rq);
		rq->rt.overload_flag = false;
	}
}

// Adds a class callback to run once the run-queue lock is about to be
// dropped; a record already queued stays where it is. The last record of the
// list has no next pointer either, so queued means found on the list.
static void queue_balance_callback(rq *rq, balance_callback_record *head, void (*func)(struct rq *))
{
	for (balance_callback_record *c = rq->pending_balance_callbacks; c; c = c->next)
		if (c == head)
			return;
	head->func = func;
	head->next = rq->pending_balance_callbacks;
	rq->pending_balance_callbacks = head;
}

static void rt_queue_push_tasks(rq *rq)
{
	if (!has_pushable_tasks(rq))
		return;
	queue_balance_callback(rq, per_cpu_ptr(&rt_push_head, rq->cpu), push_rt_tasks);
}

static void rt_queue_pull_task(rq *rq)
{
	queue_balance_callback(rq, per_cpu_ptr(&rt_pull_head, rq->cpu), pull_rt_task);
}

// ---- Bandwidth: the period timer, hiding and showing a queue ----

static task_group *rt_budget_group(rt_budget *rt_b)
{
	return container_of(rt_b, &task_group::rt_budget);
}

static void do_start_rt_bandwidth(rt_budget *rt_b)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rt_b->lock, flags);
	if (!rt_b->timer_active) {
		rt_b->timer_active = 1;
		// Due now: the first expiry also starts the period afresh after a
		// long idle spell.
		hrtimer_start(&rt_b->refill_timer, ktime_get(),
			      HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED | HRTIMER_MODE_HARD);
	}
	raw_spin_unlock_irqrestore(&rt_b->lock, flags);
}

static void start_rt_bandwidth(rt_budget *rt_b)
{
	if (!rt_bandwidth_enabled() || rt_b->runtime == RUNTIME_INF)
		return;
	do_start_rt_bandwidth(rt_b);
}

static void enqueue_top_rt_rq(rt_rq *rt_rq);
static void dequeue_top_rt_rq(rt_rq *rt_rq, unsigned int count);
static void enqueue_rt_entity(rt_entity *rt_se, int flags);
static void dequeue_rt_entity(rt_entity *rt_se, int flags);

static rt_entity *group_rt_se(rt_rq *rt_rq)
{
	return rt_rq->group->rt_se[rq_of_rt_rq(rt_rq)->cpu];
}

// Hides a throttled queue: its tasks leave the run queue's count (the
// top-level queue) or its group entity leaves the parent's queue.
static void sched_rt_rq_dequeue(rt_rq *rt_rq)
{
	rt_entity *rt_se = group_rt_se(rt_rq);

	if (!rt_se)
		dequeue_top_rt_rq(rt_rq, rt_rq->rt_nr_running);
	else if (on_rt_rq(rt_se))
		dequeue_rt_entity(rt_se, 0);
}

static void sched_rt_rq_enqueue(rt_rq *rt_rq)
{
	rq *rq = rq_of_rt_rq(rt_rq);
	rt_entity *rt_se = group_rt_se(rt_rq);

	if (!rt_rq->rt_nr_running)
		return;
	if (!rt_se)
		enqueue_top_rt_rq(rt_rq);
	else if (!on_rt_rq(rt_se))
		enqueue_rt_entity(rt_se, 0);
	if (rt_rq->top_prio < rq->curr->prio)
		resched_curr(rq);
}

// Borrows unused runtime from the group's queues on the other processors of
// the root domain, up to one whole period (feature "RT_RUNTIME_SHARE").
static void balance_runtime(rt_rq *rt_rq)
{
	if (!sched_feat(RT_RUNTIME_SHARE) || rt_rq->rt_time <= rt_rq->rt_runtime)
		return;
	raw_spin_unlock(&rt_rq->runtime_lock);

	task_group *tg = rt_rq->group;
	rt_budget *rt_b = &tg->rt_budget;
	root_domain *rd = rq_of_rt_rq(rt_rq)->root_dom;
	unsigned int weight = cpumask_weight(&rd->span);
	u64 rt_period = u64(rt_b->period);
	unsigned int i;

	raw_spin_lock(&rt_b->lock);
	for_each_cpu(i, &rd->span) {
		struct rt_rq *iter = tg->rt_rq[i];
		s64 diff;

		if (iter == rt_rq)
			continue;
		raw_spin_lock(&iter->runtime_lock);
		if (iter->rt_runtime == RUNTIME_INF)
			goto next;
		diff = s64(iter->rt_runtime - iter->rt_time);
		if (diff > 0) {
			diff /= weight;
			if (rt_rq->rt_runtime + u64(diff) > rt_period)
				diff = s64(rt_period - rt_rq->rt_runtime);
			iter->rt_runtime -= u64(diff);
			rt_rq->rt_runtime += u64(diff);
			if (rt_rq->rt_runtime == rt_period) {
				raw_spin_unlock(&iter->runtime_lock);
				break;
			}
		}
next:
		raw_spin_unlock(&iter->runtime_lock);
	}
	raw_spin_unlock(&rt_b->lock);
	raw_spin_lock(&rt_rq->runtime_lock);
}

static bool throttle_notice_printed;

// With runtime_lock held, after run time was added: whether the queue must
// stop now (it is hidden then).
static bool sched_rt_runtime_exceeded(rt_rq *rt_rq)
{
	rt_budget *rt_b = &rt_rq->group->rt_budget;

	if (rt_rq->rt_throttled)
		return rt_rq_throttled(rt_rq);
	if (rt_rq->rt_runtime >= u64(rt_b->period))
		return false;
	balance_runtime(rt_rq);
	if (rt_rq->rt_runtime == RUNTIME_INF)
		return false;
	if (rt_rq->rt_time > rt_rq->rt_runtime) {
		if (likely(rt_b->runtime)) {
			rt_rq->rt_throttled = 1;
			if (!throttle_notice_printed) {
				throttle_notice_printed = true;
				printk_deferred("sched: RT throttling activated\n");
			}
		} else {
			// A group without runtime ran only through a boost: no debt.
			rt_rq->rt_time = 0;
		}
		if (rt_rq_throttled(rt_rq)) {
			sched_rt_rq_dequeue(rt_rq);
			return true;
		}
	}
	return false;
}

// One refill of every queue of the group: debt of overrun periods forgiven,
// throttled queues shown again. 1 when the group went idle.
static int do_sched_rt_period_timer(rt_budget *rt_b, int overrun)
{
	task_group *tg = rt_budget_group(rt_b);
	const cpumask *span = tg == &root_task_group ? cpu_online_mask : &this_rq()->root_dom->span;
	int idle = 1, throttled = 0;
	unsigned int i;

	for_each_cpu(i, span) {
		rt_rq *rt_rq = tg->rt_rq[i];
		rq *rq = rq_of_rt_rq(rt_rq);
		rq_lock_state rf;
		bool enqueue = false, skip;

		raw_spin_lock(&rt_rq->runtime_lock);
		if (!sched_feat(RT_RUNTIME_SHARE) && rt_rq->rt_runtime != RUNTIME_INF)
			rt_rq->rt_runtime = rt_b->runtime;
		skip = !rt_rq->rt_time && !rt_rq->rt_nr_running;
		raw_spin_unlock(&rt_rq->runtime_lock);
		if (skip)
			continue;

		rq_lock(rq, &rf);
		update_rq_clock(rq);
		if (rt_rq->rt_time) {
			u64 runtime;

			raw_spin_lock(&rt_rq->runtime_lock);
			if (rt_rq->rt_throttled)
				balance_runtime(rt_rq);
			runtime = rt_rq->rt_runtime;
			if (runtime == RUNTIME_INF || rt_rq->rt_time <= u64(overrun) * runtime)
				rt_rq->rt_time = 0;
			else
				rt_rq->rt_time -= u64(overrun) * runtime;
			if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
				rt_rq->rt_throttled = 0;
				enqueue = true;
				// The idle time up to the coming switch is not charged.
				if (rt_rq->rt_nr_running && rq->curr == rq->idle)
					rq_clock_cancel_skipupdate(rq);
			}
			if (rt_rq->rt_time || rt_rq->rt_nr_running)
				idle = 0;
			raw_spin_unlock(&rt_rq->runtime_lock);
		} else if (rt_rq->rt_nr_running) {
			idle = 0;
			if (!rt_rq_throttled(rt_rq))
				enqueue = true;
		}
		if (rt_rq->rt_throttled)
			throttled = 1;
		if (enqueue)
			sched_rt_rq_enqueue(rt_rq);
		rq_unlock(rq, &rf);
	}
	if (!throttled && (!rt_bandwidth_enabled() || rt_b->runtime == RUNTIME_INF))
		return 1;
	return idle;
}

static hrtimer_restart sched_rt_period_timer(hrtimer *timer)
{
	rt_budget *rt_b = container_of(timer, &rt_budget::refill_timer);
	unsigned long flags;
	int idle = 0;

	raw_spin_lock_irqsave(&rt_b->lock, flags);
	for (;;) {
		u64 overrun = hrtimer_forward(timer, hrtimer_cb_get_time(timer), rt_b->period);

		if (!overrun)
			break;
		raw_spin_unlock_irqrestore(&rt_b->lock, flags);
		idle = do_sched_rt_period_timer(rt_b, overrun > 0x7fffffff ? 0x7fffffff : int(overrun));
		raw_spin_lock_irqsave(&rt_b->lock, flags);
	}
	if (idle)
		rt_b->timer_active = 0;
	raw_spin_unlock_irqrestore(&rt_b->lock, flags);
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

void init_rt_bandwidth(rt_budget *rt_b, u64 period, u64 runtime)
{
	rt_b->period = s64(period);
	rt_b->runtime = runtime;
	raw_spin_lock_init(&rt_b->lock);
	hrtimer_setup(&rt_b->refill_timer, sched_rt_period_timer, CLOCK_MONOTONIC,
		      HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
	rt_b->timer_active = 0;
}

// A processor joins: its queues start a fresh period with the group's runtime.
static void __enable_runtime(rq *rq)
{
	if (unlikely(!scheduler_running))
		return;
	rt_budget *rt_b = &root_task_group.rt_budget;
	rt_rq *rt_rq = &rq->rt;

	raw_spin_lock(&rt_b->lock);
	raw_spin_lock(&rt_rq->runtime_lock);
	rt_rq->rt_runtime = rt_b->runtime;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	raw_spin_unlock(&rt_rq->runtime_lock);
	raw_spin_unlock(&rt_b->lock);
}

// A processor leaves: runtime it borrowed goes back to the lenders (or its
// lent runtime comes back), and its queue turns unlimited so that nobody
// borrows from it.
static void __disable_runtime(rq *rq)
{
	if (unlikely(!scheduler_running))
		return;
	root_domain *rd = rq->root_dom;
	rt_budget *rt_b = &root_task_group.rt_budget;
	rt_rq *rt_rq = &rq->rt;
	unsigned int i;

	raw_spin_lock(&rt_b->lock);
	raw_spin_lock(&rt_rq->runtime_lock);
	if (rt_rq->rt_runtime != RUNTIME_INF && rt_rq->rt_runtime != rt_b->runtime) {
		s64 want = s64(rt_b->runtime - rt_rq->rt_runtime);

		for_each_cpu(i, &rd->span) {
			struct rt_rq *iter = root_task_group.rt_rq[i];
			s64 diff;

			if (iter == rt_rq || iter->rt_runtime == RUNTIME_INF)
				continue;
			raw_spin_lock(&iter->runtime_lock);
			if (want > 0) {
				diff = min(s64(iter->rt_runtime), want);
				iter->rt_runtime -= u64(diff);
				want -= diff;
			} else {
				iter->rt_runtime -= u64(want);
				want -= want;
			}
			raw_spin_unlock(&iter->runtime_lock);
			if (!want)
				break;
		}
		WARN_ON_ONCE(want);
	}
	rt_rq->rt_runtime = RUNTIME_INF;
	rt_rq->rt_throttled = 0;
	raw_spin_unlock(&rt_rq->runtime_lock);
	raw_spin_unlock(&rt_b->lock);
	sched_rt_rq_enqueue(rt_rq);
}

// ---- Enqueue and dequeue ----

// Save without move: the entity keeps its place in its list.
static bool move_entity(int flags)
{
	return (flags & (DEQ_SAVE | DEQ_MOVE)) != DEQ_SAVE;
}

static void inc_rt_prio(rt_rq *rt_rq, int prio)
{
	rq *rq = rq_of_rt_rq(rt_rq);

	if (prio >= rt_rq->top_prio)
		return;
	rt_rq->top_prio = prio;
	if (is_top_rt_rq(rt_rq) && rq->online)
		cpupri_set(&rq->root_dom->prio_map, rq->cpu, prio);
}

static void dec_rt_prio(rt_rq *rt_rq, int prio)
{
	rq *rq = rq_of_rt_rq(rt_rq);
	int prev_prio = rt_rq->top_prio;

	if (rt_rq->rt_nr_running) {
		WARN_ON_ONCE(prio < prev_prio);
		if (prio == prev_prio)
			rt_rq->top_prio = rt_first_prio(rt_rq);
	} else {
		rt_rq->top_prio = RT_PRIO_NONE;
	}
	if (rt_rq->top_prio != prev_prio && is_top_rt_rq(rt_rq) && rq->online)
		cpupri_set(&rq->root_dom->prio_map, rq->cpu, rt_rq->top_prio);
}

static void inc_rt_tasks(rt_entity *rt_se, rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	WARN_ON_ONCE(prio >= MAX_RT_PRIO);
	rt_rq->rt_nr_running += rt_se_nr_running(rt_se);
	rt_rq->rr_count += rt_se_rr_nr_running(rt_se);
	inc_rt_prio(rt_rq, prio);
	if (rt_se_boosted(rt_se))
		rt_rq->nr_boosted++;
	start_rt_bandwidth(&rt_rq->group->rt_budget);
}

static void dec_rt_tasks(rt_entity *rt_se, rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	WARN_ON_ONCE(prio >= MAX_RT_PRIO);
	WARN_ON_ONCE(!rt_rq->rt_nr_running);
	rt_rq->rt_nr_running -= rt_se_nr_running(rt_se);
	rt_rq->rr_count -= rt_se_rr_nr_running(rt_se);
	dec_rt_prio(rt_rq, prio);
	if (rt_se_boosted(rt_se))
		rt_rq->nr_boosted--;
	WARN_ON_ONCE(!rt_rq->rt_nr_running && rt_rq->nr_boosted);
}

static void __delist_rt_entity(rt_entity *rt_se, rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	list_del_init(&rt_se->queue_link);
	if (list_empty(&rt_rq->prio_queues[prio]))
		bitmap_clear_prio(rt_rq, prio);
	rt_se->listed = 0;
}

static void __enqueue_rt_entity(rt_entity *rt_se, int flags)
{
	rt_rq *rt_rq = rt_se->queue_rq;
	struct rt_rq *group_rq = rt_se->own_rq;

	// A throttled or empty group is not visible above.
	if (group_rq && (rt_rq_throttled(group_rq) || !group_rq->rt_nr_running)) {
		if (rt_se->listed)
			__delist_rt_entity(rt_se, rt_rq);
		return;
	}
	if (move_entity(flags)) {
		int prio = rt_se_prio(rt_se);
		list_head *queue = &rt_rq->prio_queues[prio];

		if (WARN_ON_ONCE(rt_se->listed))
			__delist_rt_entity(rt_se, rt_rq);
		if (flags & ENQ_HEAD)
			list_add(&rt_se->queue_link, queue);
		else
			list_add_tail(&rt_se->queue_link, queue);
		bitmap_set_prio(rt_rq, prio);
		rt_se->listed = 1;
	}
	rt_se->counted = 1;
	inc_rt_tasks(rt_se, rt_rq);
}

static void __dequeue_rt_entity(rt_entity *rt_se, int flags)
{
	rt_rq *rt_rq = rt_se->queue_rq;

	if (move_entity(flags)) {
		if (!WARN_ON_ONCE(!rt_se->listed))
			__delist_rt_entity(rt_se, rt_rq);
	}
	rt_se->counted = 0;
	dec_rt_tasks(rt_se, rt_rq);
}

static void enqueue_top_rt_rq(rt_rq *rt_rq)
{
	rq *rq = rq_of_rt_rq(rt_rq);

	BUG_ON(&rq->rt != rt_rq);
	if (rt_rq->queued_on_rq || rt_rq_throttled(rt_rq))
		return;
	if (rt_rq->rt_nr_running) {
		add_nr_running(rq, rt_rq->rt_nr_running);
		rt_rq->queued_on_rq = 1;
	}
}

static void dequeue_top_rt_rq(rt_rq *rt_rq, unsigned int count)
{
	rq *rq = rq_of_rt_rq(rt_rq);

	BUG_ON(&rq->rt != rt_rq);
	if (!rt_rq->queued_on_rq)
		return;
	BUG_ON(!rq->nr_running);
	sub_nr_running(rq, count);
	rt_rq->queued_on_rq = 0;
}

// Takes the whole path of the entity off its queues, top down, since every
// ancestor's counts include the entity's.
static void dequeue_rt_stack(rt_entity *rt_se, int flags)
{
	rt_entity *back = nullptr;
	unsigned int rt_nr_running;

	for_each_sched_rt_entity(rt_se) {
		rt_se->walk_back = back;
		back = rt_se;
	}
	rt_rq *top = back->queue_rq;

	rt_nr_running = top->rt_nr_running;
	for (rt_se = back; rt_se; rt_se = rt_se->walk_back)
		if (on_rt_rq(rt_se))
			__dequeue_rt_entity(rt_se, flags);
	dequeue_top_rt_rq(top, rt_nr_running);
}

static void enqueue_rt_entity(rt_entity *rt_se, int flags)
{
	rq *rq = rq_of_rt_se(rt_se);

	dequeue_rt_stack(rt_se, flags);
	for_each_sched_rt_entity(rt_se)
		__enqueue_rt_entity(rt_se, flags);
	enqueue_top_rt_rq(&rq->rt);
}

static void dequeue_rt_entity(rt_entity *rt_se, int flags)
{
	rq *rq = rq_of_rt_se(rt_se);

	dequeue_rt_stack(rt_se, flags);
	for_each_sched_rt_entity(rt_se) {
		rt_rq *group_rq = rt_se->own_rq;

		if (group_rq && group_rq->rt_nr_running)
			__enqueue_rt_entity(rt_se, flags);
	}
	enqueue_top_rt_rq(&rq->rt);
}

// ---- Class operations ----

// Charges the running real-time task and its queues' runtime.
static void update_curr_rt(rq *rq)
{
	task_struct *curr = rq->curr;

	if (curr->class_ops != &realtime_class_table)
		return;
	s64 delta = update_curr_common(rq);

	if (delta <= 0 || !rt_bandwidth_enabled())
		return;
	rt_entity *rt_se = &curr->rt;

	for_each_sched_rt_entity(rt_se) {
		rt_rq *rt_rq = rt_se->queue_rq;
		bool exceeded;

		if (rt_rq->rt_runtime == RUNTIME_INF)
			continue;
		raw_spin_lock(&rt_rq->runtime_lock);
		rt_rq->rt_time += u64(delta);
		exceeded = sched_rt_runtime_exceeded(rt_rq);
		if (exceeded)
			resched_curr(rq);
		raw_spin_unlock(&rt_rq->runtime_lock);
		if (exceeded)
			do_start_rt_bandwidth(&rt_rq->group->rt_budget);
	}
}

static void enqueue_task_rt(rq *rq, task_struct *p, int flags)
{
	if (flags & ENQ_WAKEUP)
		p->rt.watchdog_ticks = 0;
	enqueue_rt_entity(&p->rt, flags);
	if (!task_current(rq, p) && p->allowed_cpu_count > 1)
		enqueue_pushable_task(rq, p);
}

static bool dequeue_task_rt(rq *rq, task_struct *p, int flags)
{
	update_curr_rt(rq);
	dequeue_rt_entity(&p->rt, flags);
	dequeue_pushable_task(rq, p);
	return true;
}

static void requeue_rt_entity(rt_rq *rt_rq, rt_entity *rt_se, bool head)
{
	if (!on_rt_rq(rt_se))
		return;
	list_head *queue = &rt_rq->prio_queues[rt_se_prio(rt_se)];

	if (head)
		list_move(&rt_se->queue_link, queue);
	else
		list_move_tail(&rt_se->queue_link, queue);
}

static void requeue_task_rt(rq *rq, task_struct *p, bool head)
{
	rt_entity *rt_se = &p->rt;

	(void)rq;
	for_each_sched_rt_entity(rt_se)
		requeue_rt_entity(rt_se->queue_rq, rt_se, head);
}

static void yield_task_rt(rq *rq)
{
	requeue_task_rt(rq, rq->curr, false);
}

// An equal-priority wake-up: the woken task goes first only when the running
// one could move elsewhere and the woken one could not.
static void check_preempt_equal_prio(rq *rq, task_struct *p)
{
	cpupri *map = &rq->root_dom->prio_map;

	if (rq->curr->allowed_cpu_count == 1 || !cpupri_find(map, rq->curr, nullptr))
		return;
	if (p->allowed_cpu_count != 1 && cpupri_find(map, p, nullptr))
		return;
	requeue_task_rt(rq, p, true);
	resched_curr(rq);
}

static void wakeup_preempt_rt(rq *rq, task_struct *p, int flags)
{
	task_struct *curr = rq->curr;

	(void)flags;
	if (p->prio < curr->prio) {
		resched_curr(rq);
		return;
	}
	if (p->prio == curr->prio && !test_tsk_need_resched(curr))
		check_preempt_equal_prio(rq, p);
}

static bool sched_rt_runnable(const rq *rq)
{
	return rq->rt.queued_on_rq > 0;
}

static int balance_rt(rq *rq, rq_lock_state *rf)
{
	task_struct *p = rq->curr;

	// About to run something less urgent: pull first.
	if (!on_rt_rq(&p->rt) && rq->online && p->prio < rq->rt.top_prio) {
		rq_unpin_lock(rq, rf);
		pull_rt_task(rq);
		rq_repin_lock(rq, rf);
	}
	return (rq->stop && task_on_rq_queued(rq->stop)) || rq->dl.dl_nr_running || sched_rt_runnable(rq);
}

static rt_entity *pick_next_rt_entity(rt_rq *rt_rq)
{
	int idx = rt_first_prio(rt_rq);

	BUG_ON(idx >= MAX_RT_PRIO);
	list_head *queue = &rt_rq->prio_queues[idx];

	if (WARN_ON_ONCE(list_empty(queue)))
		return nullptr;
	return container_of(queue->next, &rt_entity::queue_link);
}

static task_struct *pick_task_rt(rq *rq)
{
	rt_rq *rt_rq = &rq->rt;
	rt_entity *rt_se;

	if (!sched_rt_runnable(rq))
		return nullptr;
	do {
		rt_se = pick_next_rt_entity(rt_rq);
		if (unlikely(!rt_se))
			return nullptr;
		rt_rq = rt_se->own_rq;
	} while (rt_rq);
	return rt_task_of(rt_se);
}

static void set_next_task_rt(rq *rq, task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	// A running task is never pushable.
	dequeue_pushable_task(rq, p);
	if (!first)
		return;
	// Real-time activity starts here: the signal so far saw none.
	if (rq->curr->class_ops != &realtime_class_table)
		update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	rt_queue_push_tasks(rq);
}

static void put_prev_task_rt(rq *rq, task_struct *p, task_struct *next)
{
	(void)next;
	update_curr_rt(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (on_rt_rq(&p->rt) && p->allowed_cpu_count > 1)
		enqueue_pushable_task(rq, p);
}

static void task_tick_rt(rq *rq, task_struct *p, int queued)
{
	(void)queued;
	update_curr_rt(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (p->policy != SCHED_RR)
		return;
	if (--p->rt.slice_left)
		return;
	p->rt.slice_left = rr_slice_ticks;
	// Behind its equals at every level; alone at its priority it runs on.
	rt_entity *rt_se = &p->rt;

	for_each_sched_rt_entity(rt_se) {
		if (rt_se->queue_link.prev != rt_se->queue_link.next) {
			requeue_task_rt(rq, p, false);
			resched_curr(rq);
			return;
		}
	}
}

static void task_woken_rt(rq *rq, task_struct *p)
{
	task_struct *curr = rq->curr;

	if (!task_on_cpu(p) && !test_tsk_need_resched(curr) && p->allowed_cpu_count > 1 &&
	    curr->prio < MAX_RT_PRIO && (curr->allowed_cpu_count < 2 || curr->prio <= p->prio))
		push_rt_tasks(rq);
}

static void rq_online_rt(rq *rq)
{
	if (rq->rt.overload_flag)
		rt_set_overload(rq);
	__enable_runtime(rq);
	cpupri_set(&rq->root_dom->prio_map, rq->cpu, rq->rt.top_prio);
}

static void rq_offline_rt(rq *rq)
{
	if (rq->rt.overload_flag)
		rt_clear_overload(rq);
	__disable_runtime(rq);
	cpupri_set(&rq->root_dom->prio_map, rq->cpu, CPUPRI_INVALID);
}

static void switched_from_rt(rq *rq, task_struct *p)
{
	// The last real-time task left: look for one elsewhere.
	if (!task_on_rq_queued(p) || rq->rt.rt_nr_running)
		return;
	rt_queue_pull_task(rq);
}

static void switched_to_rt(rq *rq, task_struct *p)
{
	// Running already (a boost): its signal counts real-time time from now.
	if (task_current(rq, p)) {
		update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 0);
		return;
	}
	if (!task_on_rq_queued(p))
		return;
	if (p->allowed_cpu_count > 1 && rq->rt.overload_flag)
		rt_queue_push_tasks(rq);
	if (p->prio < rq->curr->prio && cpu_online(cpu_of(rq)))
		resched_curr(rq);
}

static void prio_changed_rt(rq *rq, task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (task_current(rq, p)) {
		// Less urgent now: something more urgent may wait elsewhere.
		if (oldprio < p->prio)
			rt_queue_pull_task(rq);
		if (p->prio > rq->rt.top_prio)
			resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		resched_curr(rq);
	}
}

static unsigned int get_rr_interval_rt(rq *rq, task_struct *p)
{
	(void)rq;
	return p->policy == SCHED_RR ? rr_slice_ticks : 0;
}

// ---- Moving tasks between processors ----

// The fitness test for processors of unequal capacity: every processor here
// has the full capacity, so every one fits.
bool rt_task_fits_capacity(task_struct *p, int cpu)
{
	(void)p;
	(void)cpu;
	return true;
}

// Of the candidates in mask, the one nearest to cpu: this processor when it
// shares a wake-affine domain with cpu, else one of that domain's span taken
// in turn, else this processor, else any candidate in turn; -1 when mask is
// empty. this_cpu is -1 when this processor is no candidate.
int pick_nearest_cpu(const cpumask *mask, int cpu, int this_cpu)
{
	sched_domain *sd;
	unsigned int best;

	rcu_read_lock();
	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_WAKE_AFFINE))
			continue;
		if (this_cpu != -1 && cpumask_test_cpu(this_cpu, sched_domain_span(sd))) {
			rcu_read_unlock();
			return this_cpu;
		}
		best = cpumask_any_and_distribute(mask, sched_domain_span(sd));
		if (best < nr_cpu_ids) {
			rcu_read_unlock();
			return int(best);
		}
	}
	rcu_read_unlock();
	if (this_cpu != -1)
		return this_cpu;
	best = cpumask_any_distribute(mask);
	return best < nr_cpu_ids ? int(best) : -1;
}

// A processor running something less urgent than task, or -1.
static int find_lowest_rq(task_struct *task)
{
	cpumask *lowest_mask = this_cpu_ptr(&local_cpu_mask);
	int this_cpu = smp_processor_id();
	int cpu = task_cpu(task);
	cpupri *map = &task_rq(task)->root_dom->prio_map;
	int found;

	if (task->allowed_cpu_count == 1)
		return -1;
	if (asym_capacity_active)
		found = cpupri_find_fitness(map, task, lowest_mask, rt_task_fits_capacity);
	else
		found = cpupri_find(map, task, lowest_mask);
	if (!found)
		return -1;
	// Its own processor keeps its cache warm.
	if (cpumask_test_cpu(cpu, lowest_mask))
		return cpu;
	if (!cpumask_test_cpu(this_cpu, lowest_mask))
		this_cpu = -1;
	return pick_nearest_cpu(lowest_mask, cpu, this_cpu);
}

static int select_task_rq_rt(task_struct *p, int cpu, int flags)
{
	if (!(flags & (WAKE_TTWU | WAKE_FORK)))
		return cpu;
	rcu_read_lock();
	// Read without the lock: a stale answer costs a push later.
	task_struct *curr = READ_ONCE(cpu_rq(cpu)->curr);

	// The processor runs something at least as urgent that would not make way
	// (or cannot move): look for a lower processor.
	if (curr && curr->prio < MAX_RT_PRIO && (curr->allowed_cpu_count < 2 || curr->prio <= p->prio)) {
		int target = find_lowest_rq(p);

		if (target != -1 && p->prio < READ_ONCE(cpu_rq(target)->rt.top_prio))
			cpu = target;
	}
	rcu_read_unlock();
	return cpu;
}

static task_struct *pick_next_pushable_task(rq *rq)
{
	if (!has_pushable_tasks(rq))
		return nullptr;
	list_head *head = &rq->rt.pushable_list.node_list;

	for (list_head *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(container_of(pos, &plist_node::node_list), &task_struct::rt_push_node);

		if (task_on_cpu(p) || p->migrate_disable_depth)
			continue;
		BUG_ON(rq->cpu != task_cpu(p));
		BUG_ON(task_current(rq, p));
		BUG_ON(p->allowed_cpu_count <= 1);
		BUG_ON(!task_on_rq_queued(p));
		BUG_ON(p->prio >= MAX_RT_PRIO);
		return p;
	}
	return nullptr;
}

constexpr int RT_MAX_TRIES = 3;

// A run queue running something less urgent than task, locked together with
// rq; null when there is none (rq stays locked either way).
static rq *find_lock_lowest_rq(task_struct *task, rq *rq)
{
	struct rq *lowest_rq = nullptr;

	for (int tries = 0; tries < RT_MAX_TRIES; tries++) {
		int cpu = find_lowest_rq(task);

		if (cpu == -1 || cpu == rq->cpu)
			break;
		lowest_rq = cpu_rq(cpu);
		if (lowest_rq->rt.top_prio <= task->prio) {
			// At least as urgent already: retrying will not help.
			lowest_rq = nullptr;
			break;
		}
		if (double_lock_balance(rq, lowest_rq)) {
			// rq was unlocked: the task may have run, moved or changed mask.
			if (unlikely(task->migrate_disable_depth || !cpumask_test_cpu(lowest_rq->cpu, task->allowed_ptr) ||
				     task != pick_next_pushable_task(rq))) {
				double_unlock_balance(rq, lowest_rq);
				lowest_rq = nullptr;
				break;
			}
		}
		if (lowest_rq->rt.top_prio > task->prio)
			break;
		double_unlock_balance(rq, lowest_rq);
		lowest_rq = nullptr;
	}
	return lowest_rq;
}

task_struct *get_push_task(rq *rq)
{
	task_struct *p = rq->curr;

	if (rq->push_queued || p->allowed_cpu_count == 1 || p->migrate_disable_depth)
		return nullptr;
	rq->push_queued = 1;
	get_task_struct(p);
	return p;
}

// Hands a claimed push of rq's running task to rq's stopper, with held's
// lock dropped meanwhile (the stopper takes rq's lock).
void queue_stopper_push(rq *held, rq *rq, task_struct *push_task)
{
	raw_spin_rq_unlock(held);
	if (!stop_one_cpu_nowait(unsigned(rq->cpu), push_cpu_stop, push_task, &rq->push_request)) {
		// No stopper takes it: give the claim back.
		raw_spin_rq_lock_nested(rq, 0);
		rq->push_queued = 0;
		raw_spin_rq_unlock(rq);
		put_task_struct(push_task);
	}
	raw_spin_rq_lock_nested(held, 0);
}

static void move_queued_task_between(struct rq *src, struct rq *dst, task_struct *p)
{
	deactivate_task(src, p, 0);
	set_task_cpu(p, dst->cpu);
	activate_task(dst, p, 0);
}

// Moves one waiting task to a processor running something less urgent: 1
// when one moved. With pull (the push chain), a migration-disabled candidate
// has the running task pushed away by the stopper instead.
static int push_rt_task(rq *rq, bool pull)
{
	if (!rq->rt.overload_flag)
		return 0;
	task_struct *next_task = pick_next_pushable_task(rq);

	if (!next_task)
		return 0;
	for (;;) {
		// More urgent than what runs here: it runs here next.
		if (unlikely(next_task->prio < rq->curr->prio)) {
			resched_curr(rq);
			return 0;
		}
		if (next_task->migrate_disable_depth) {
			if (!pull || rq->push_queued || rq->curr->class_ops != &realtime_class_table)
				return 0;
			int cpu = find_lowest_rq(rq->curr);

			if (cpu == -1 || cpu == rq->cpu)
				return 0;
			task_struct *push_task = get_push_task(rq);

			if (push_task)
				queue_stopper_push(rq, rq, push_task);
			return 0;
		}
		if (WARN_ON(next_task == rq->curr))
			return 0;
		// rq's lock may be dropped while the target is locked.
		get_task_struct(next_task);
		struct rq *lowest_rq = find_lock_lowest_rq(next_task, rq);

		if (!lowest_rq) {
			task_struct *task = pick_next_pushable_task(rq);

			put_task_struct(next_task);
			// Nowhere to go now: the others pull it when they drop.
			if (!task || task == next_task)
				return 0;
			next_task = task;
			continue;
		}
		move_queued_task_between(rq, lowest_rq, next_task);
		resched_curr(lowest_rq);
		double_unlock_balance(rq, lowest_rq);
		put_task_struct(next_task);
		return 1;
	}
}

static void push_rt_tasks(rq *rq)
{
	// A balance callback run after its run-queue lock was dropped.
	if (WARN_ON_ONCE(!raw_spin_is_locked(&rq->lock)))
		return;
	while (push_rt_task(rq, false))
		;
}

// The next overloaded processor for the push chain, or -1 when the chain
// ends; under push_lock. A generation requested meanwhile makes the chain
// walk the mask once more.
static int rto_next_cpu(root_domain *rd)
{
	int this_cpu = smp_processor_id();

	for (;;) {
		int cpu = rd->push_target_cpu;

		do
			cpu = int(cpumask_next(cpu, &rd->overload_mask));
		while (cpu == this_cpu);
		if (unsigned(cpu) < nr_cpu_ids) {
			rd->push_target_cpu = cpu;
			return cpu;
		}
		rd->push_target_cpu = -1;
		int next = atomic_read_acquire(&rd->push_loop_next);

		if (rd->push_loop == next)
			return -1;
		rd->push_loop = next;
	}
}

// A pulling processor asks the overloaded ones, one at a time, to push:
// at most one chain per root domain, which a further request lengthens.
static void tell_cpu_to_push(rq *rq)
{
	root_domain *rd = rq->root_dom;
	int cpu = -1;

	atomic_inc(&rd->push_loop_next);
	if (atomic_cmpxchg_acquire(&rd->push_loop_start, 0, 1) != 0)
		return;
	raw_spin_lock(&rd->push_lock);
	if (rd->push_target_cpu < 0)
		cpu = rto_next_cpu(rd);
	raw_spin_unlock(&rd->push_lock);
	atomic_set_release(&rd->push_loop_start, 0);
	if (cpu < 0)
		return;
	// The chain's reference keeps the root domain until the chain ends.
	sched_get_rd(rd);
	irq_work_queue_on(&rd->push_chain_work, cpu);
}

void rto_push_irq_work_func(irq_work *work)
{
	root_domain *rd = container_of(work, &root_domain::push_chain_work);
	rq *rq = this_rq();
	int cpu;

	if (has_pushable_tasks(rq)) {
		rq_lock_state rf;

		rq_lock(rq, &rf);
		while (push_rt_task(rq, true))
			;
		rq_unlock(rq, &rf);
	}
	raw_spin_lock(&rd->push_lock);
	cpu = rto_next_cpu(rd);
	raw_spin_unlock(&rd->push_lock);
	if (cpu < 0) {
		sched_put_rd(rd);
		return;
	}
	irq_work_queue_on(&rd->push_chain_work, cpu);
}

// The first waiting task of rq's pushable list that may run on cpu.
static task_struct *pick_highest_pushable_task(rq *rq, int cpu)
{
	if (!has_pushable_tasks(rq))
		return nullptr;
	list_head *head = &rq->rt.pushable_list.node_list;

	for (list_head *pos = head->next; pos != head; pos = pos->next) {
		task_struct *p = container_of(container_of(pos, &plist_node::node_list), &task_struct::rt_push_node);

		if (!task_on_cpu(p) && cpumask_test_cpu(unsigned(cpu), p->allowed_ptr))
			return p;
	}
	return nullptr;
}

// This processor is about to run something less urgent: take more urgent
// waiting tasks from the overloaded processors.
static void pull_rt_task(rq *this_rq)
{
	root_domain *rd = this_rq->root_dom;
	int this_cpu = this_rq->cpu;
	bool resched = false;
	unsigned int cpu;
	int overloaded = atomic_read(&rd->overload_count);

	if (likely(!overloaded) || WARN_ON_ONCE(!raw_spin_is_locked(&this_rq->lock)))
		return;
	// A real barrier, paired with rt_set_overload's: the two processors are
	// separate host threads, and a count seen must bring its mask bit.
	smp_rmb();
	// The only overloaded processor is this one.
	if (overloaded == 1 && cpumask_test_cpu(unsigned(this_cpu), &rd->overload_mask))
		return;
	if (sched_feat(RT_PUSH_IPI)) {
		tell_cpu_to_push(this_rq);
		return;
	}
	for_each_cpu(cpu, &rd->overload_mask) {
		if (int(cpu) == this_cpu)
			continue;
		rq *src_rq = cpu_rq(int(cpu));
		task_struct *push_task = nullptr;

		// Its best waiting task would not run here either: leave its lock alone.
		if (READ_ONCE(src_rq->rt.highest_pushable_prio) >= READ_ONCE(this_rq->rt.top_prio))
			continue;
		double_lock_balance(this_rq, src_rq);
		task_struct *p = pick_highest_pushable_task(src_rq, this_cpu);

		if (p && p->prio < this_rq->rt.top_prio) {
			WARN_ON(p == src_rq->curr);
			WARN_ON(!task_on_rq_queued(p));
			// About to run on its own processor: leave it there.
			if (p->prio < src_rq->curr->prio)
				goto skip;
			if (p->migrate_disable_depth) {
				push_task = get_push_task(src_rq);
			} else {
				move_queued_task_between(src_rq, this_rq, p);
				resched = true;
			}
		}
skip:
		double_unlock_balance(this_rq, src_rq);
		if (push_task)
			queue_stopper_push(this_rq, src_rq, push_task);
	}
	if (resched)
		resched_curr(this_rq);
}

DEFINE_SCHED_CLASS(realtime) = {
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.wakeup_preempt = wakeup_preempt_rt,
	.balance = balance_rt,
	.pick_task = pick_task_rt,
	.pick_next_task = nullptr,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.select_task_rq = select_task_rq_rt,
	.migrate_task_rq = nullptr,
	.task_woken = task_woken_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_rt,
	.rq_offline = rq_offline_rt,
	.find_lock_rq = find_lock_lowest_rq,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.before_switched_to = nullptr,
	.switched_from = switched_from_rt,
	.switched_to = switched_to_rt,
	.reweight_task = nullptr,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.update_curr = update_curr_rt,
	.task_change_group = nullptr,
};

// ---- The bandwidth sysctls ----

// The groups' budgets against the global limit. Only the root group has a
// real-time budget until task groups get their own queues.
static int sched_rt_global_constraints()
{
	rt_budget *rt_b = &root_task_group.rt_budget;
	u64 period = u64(rt_b->period), runtime = rt_b->runtime;

	mutex_lock(&rt_constraints_lock);
	int ret = 0;

	if (runtime > period && runtime != RUNTIME_INF)
		ret = -EINVAL;
	else if (to_ratio(period, runtime) > to_ratio(global_rt_period(), global_rt_runtime()))
		ret = -EINVAL;
	mutex_unlock(&rt_constraints_lock);
	return ret;
}

// The largest finite runtime in ns.
constexpr u64 RT_RUNTIME_MAX_NS = (1ull << 44) - 1;

static int sched_rt_global_validate()
{
	if (sysctl_sched_rt_runtime != -1 &&
	    (sysctl_sched_rt_runtime > sysctl_sched_rt_period ||
	     u64(sysctl_sched_rt_runtime) * NSEC_PER_USEC > RT_RUNTIME_MAX_NS))
		return -EINVAL;
	return 0;
}

int sched_rt_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static DEFINE_MUTEX(mutex);
	int old_period, old_runtime, ret;

	mutex_lock(&mutex);
	sched_domains_mutex_lock();
	old_period = sysctl_sched_rt_period;
	old_runtime = sysctl_sched_rt_runtime;

	ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		ret = sched_rt_global_validate();
		if (!ret)
			ret = sched_dl_global_validate();
		if (!ret)
			ret = sched_rt_global_constraints();
		if (!ret)
			sched_dl_do_global();
		if (ret) {
			sysctl_sched_rt_period = old_period;
			sysctl_sched_rt_runtime = old_runtime;
		}
	}
	sched_domains_mutex_unlock();
	mutex_unlock(&mutex);
	rebuild_sched_domains();
	return ret;
}

int sched_rr_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static DEFINE_MUTEX(mutex);
	int ret;

	mutex_lock(&mutex);
	ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (sysctl_sched_rr_timeslice <= 0) {
			rr_slice_ticks = RR_TIMESLICE;
			sysctl_sched_rr_timeslice = jiffies_to_msecs(RR_TIMESLICE);
		} else {
			rr_slice_ticks = msecs_to_jiffies(unsigned(sysctl_sched_rr_timeslice));
		}
	}
	mutex_unlock(&mutex);
	return ret;
}

static const ctl_table sched_rt_sysctls[] = {
	{
		.procname = "sched_rt_period_us",
		.data = &sysctl_sched_rt_period,
		.maxlen = sizeof(int),
		.mode = 0644,
		.handler = sched_rt_handler,
		.bound_min = SYSCTL_ONE,
		.bound_max = SYSCTL_INT_MAX,
	},
	{
		// At most the current period.
		.procname = "sched_rt_runtime_us",
		.data = &sysctl_sched_rt_runtime,
		.maxlen = sizeof(int),
		.mode = 0644,
		.handler = sched_rt_handler,
		.bound_min = SYSCTL_NEG_ONE,
		.bound_max = &sysctl_sched_rt_period,
	},
	{
		.procname = "sched_rr_timeslice_ms",
		.data = &sysctl_sched_rr_timeslice,
		.maxlen = sizeof(int),
		.mode = 0644,
		.handler = sched_rr_handler,
	},
};

static int __init sched_rt_sysctl_init()
{
	__register_sysctl_init("kernel", sched_rt_sysctls, "sched_rt_sysctls", ARRAY_SIZE(sched_rt_sysctls));
	return 0;
}
late_initcall(sched_rt_sysctl_init);
