// The deadline class: entities with a constant-bandwidth budget scheduled by
// earliest deadline, the bandwidth books behind admission and reclaiming, the
// class operations, and the deadline servers that reserve time for the fair
// class.
#include "sched.h"
#include "cpupri.h"
#include "pelt.h"

#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/math64.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/cpu.h>
#include <vorna/cpuset.h>
#include <vorna/sysctl.h>

// Deadline and overflow products drop this many bits of each factor, so that
// they stay within 64 bits without a division.
constexpr unsigned int DL_SCALE = 10;
// The usable ratio (period / runtime of the global limit) has 8 fraction bits.
constexpr unsigned int RATIO_SHIFT = 8;

unsigned int sysctl_sched_dl_period_max = 1 << 22;	// about 4 s
unsigned int sysctl_sched_dl_period_min = 100;		// 100 us

namespace {

bool dl_time_before(u64 a, u64 b) { return s64(a - b) < 0; }
bool dl_entity_preempt(const dl_entity *a, const dl_entity *b) { return dl_time_before(a->deadline, b->deadline); }
bool is_dl_boosted(const dl_entity *dl_se) { return dl_se->pi_entity != dl_se; }
bool dl_is_implicit(const dl_entity *dl_se) { return dl_se->rel_deadline == dl_se->period; }
bool on_dl_rq(const dl_entity *dl_se) { return !rb_node_is_empty(&dl_se->tree_node); }
bool task_has_dl_policy(const task_struct *p) { return p->policy == SCHED_DEADLINE; }
task_struct *dl_task_of(dl_entity *dl_se) { return container_of(dl_se, &task_struct::dl); }
dl_entity *dl_entity_of(rb_node *node) { return container_of(node, &dl_entity::tree_node); }

rq *rq_of_dl_se(dl_entity *dl_se)
{
	return dl_se->is_server ? dl_se->server_rq : task_rq(dl_task_of(dl_se));
}

struct dl_bw *dl_bw_of(int cpu) { return &cpu_rq(cpu)->root_dom->dl_bw; }
unsigned long dl_bw_capacity(int cpu) { return SCHED_CAPACITY_SCALE * dl_bw_cpus(cpu); }
u64 cap_scale(u64 v, unsigned long cap) { return (v * cap) >> 10; }

// Messages printed once per boot through the deferred console path.
bool lag_reported, deboost_reported;

// ---- Per-processor bandwidth sums ----

void __add_running_bw(u64 dl_bw, dl_rq *dl_rq)
{
	u64 old = dl_rq->active_bw;

	dl_rq->active_bw += dl_bw;
	WARN_ON_ONCE(dl_rq->active_bw < old);
	WARN_ON_ONCE(dl_rq->active_bw > dl_rq->assigned_bw);
}

void __sub_running_bw(u64 dl_bw, dl_rq *dl_rq)
{
	u64 old = dl_rq->active_bw;

	dl_rq->active_bw -= dl_bw;
	if (WARN_ON_ONCE(dl_rq->active_bw > old))
		dl_rq->active_bw = 0;
}

void __add_rq_bw(u64 dl_bw, dl_rq *dl_rq)
{
	u64 old = dl_rq->assigned_bw;

	dl_rq->assigned_bw += dl_bw;
	WARN_ON_ONCE(dl_rq->assigned_bw < old);
}

void __sub_rq_bw(u64 dl_bw, dl_rq *dl_rq)
{
	u64 old = dl_rq->assigned_bw;

	dl_rq->assigned_bw -= dl_bw;
	if (WARN_ON_ONCE(dl_rq->assigned_bw > old))
		dl_rq->assigned_bw = 0;
	WARN_ON_ONCE(dl_rq->active_bw > dl_rq->assigned_bw);
}

void add_running_bw(dl_entity *dl_se, dl_rq *dl_rq) { __add_running_bw(dl_se->bandwidth, dl_rq); }
void sub_running_bw(dl_entity *dl_se, dl_rq *dl_rq) { __sub_running_bw(dl_se->bandwidth, dl_rq); }
void add_rq_bw(dl_entity *dl_se, dl_rq *dl_rq) { __add_rq_bw(dl_se->bandwidth, dl_rq); }
void sub_rq_bw(dl_entity *dl_se, dl_rq *dl_rq) { __sub_rq_bw(dl_se->bandwidth, dl_rq); }

// ---- Root-domain charges, under the domain's dl_bw lock ----

// Each active processor of the domain gives up (or gets back) its share of
// the change in what it could reclaim.
void __dl_update(struct dl_bw *dl_b, s64 bw)
{
	root_domain *rd = container_of(dl_b, &root_domain::dl_bw);
	unsigned int i;

	for_each_cpu_and(i, &rd->span, cpu_active_mask)
		cpu_rq(i)->dl.spare_bw += u64(bw);
}

void __dl_sub(struct dl_bw *dl_b, u64 bw, int cpus)
{
	dl_b->total_bw -= bw;
	__dl_update(dl_b, s32(bw) / cpus);
}

void __dl_add(struct dl_bw *dl_b, u64 bw, int cpus)
{
	dl_b->total_bw += bw;
	__dl_update(dl_b, -(s32(bw) / cpus));
}

bool __dl_overflow(struct dl_bw *dl_b, unsigned long cap, u64 old_bw, u64 new_bw)
{
	return dl_b->bw != ~0ull && cap_scale(dl_b->bw, cap) < dl_b->total_bw - old_bw + new_bw;
}

// The parameters of a task that leaves the class, as a new entity has them.
void __dl_clear_params(dl_entity *dl_se)
{
	dl_se->max_runtime = 0;
	dl_se->rel_deadline = 0;
	dl_se->period = 0;
	dl_se->bandwidth = 0;
	dl_se->density = 0;
	dl_se->flags = 0;
	dl_se->throttled = 0;
	dl_se->yielded = 0;
	dl_se->awaiting_zero_lag = 0;
	dl_se->overrun = 0;
	dl_se->is_server = 0;
	dl_se->defer = 0;
	dl_se->defer_armed = 0;
	dl_se->defer_running = 0;
	dl_se->pi_entity = dl_se;
}

void dl_release_task_bw(task_struct *p, dl_entity *dl_se)
{
	struct dl_bw *dl_b = dl_bw_of(task_cpu(p));

	raw_spin_lock(&dl_b->lock);
	__dl_sub(dl_b, dl_se->bandwidth, dl_bw_cpus(task_cpu(p)));
	raw_spin_unlock(&dl_b->lock);
	__dl_clear_params(dl_se);
}

void cancel_zero_lag_timer(dl_entity *dl_se)
{
	// A pending expiry held a reference on the task.
	if (hrtimer_try_to_cancel(&dl_se->zero_lag_timer) == 1 && !dl_se->is_server)
		put_task_struct(dl_task_of(dl_se));
}

// ---- Earliest deadline, the heap and the pushable tree ----

void inc_dl_deadline(dl_rq *dl_rq, rq *rq, u64 deadline)
{
	if (dl_rq->earliest_curr == 0 || dl_time_before(deadline, dl_rq->earliest_curr)) {
		// Above every real-time level while deadline work is queued.
		if (dl_rq->earliest_curr == 0)
			cpupri_set(&rq->root_dom->prio_map, rq->cpu, CPUPRI_HIGHER);
		dl_rq->earliest_curr = deadline;
		cpudl_set(&rq->root_dom->cpudl, rq->cpu, deadline);
	}
}

void dec_dl_deadline(dl_rq *dl_rq, rq *rq)
{
	if (!dl_rq->dl_nr_running) {
		dl_rq->earliest_curr = 0;
		dl_rq->earliest_next = 0;
		cpudl_clear(&rq->root_dom->cpudl, rq->cpu, rq->online);
		cpupri_set(&rq->root_dom->prio_map, rq->cpu, rq->rt.top_prio);
	} else {
		dl_entity *leftmost = dl_entity_of(rb_first_cached(&dl_rq->tree));

		dl_rq->earliest_curr = leftmost->deadline;
		cpudl_set(&rq->root_dom->cpudl, rq->cpu, leftmost->deadline);
	}
}

bool has_pushable_dl_tasks(rq *rq) { return !rb_root_is_empty(&rq->dl.pushable_tree.root); }

// The overload marks pair with pull_dl_task's reading: the mask bit is set
// before the count rises and cleared after it falls, with a barrier between.
void dl_set_overload(rq *rq)
{
	if (!rq->online)
		return;
	cpumask_set_cpu(rq->cpu, &rq->root_dom->dl_overload_mask);
	smp_wmb();
	atomic_inc(&rq->root_dom->dl_overload_count);
}

void dl_clear_overload(rq *rq)
{
	if (!rq->online)
		return;
	atomic_dec(&rq->root_dom->dl_overload_count);
	smp_wmb();
	cpumask_clear_cpu(rq->cpu, &rq->root_dom->dl_overload_mask);
}

task_struct *pushable_task_of(rb_node *node) { return container_of(node, &task_struct::dl_push_node); }

void enqueue_pushable_dl_task(rq *rq, task_struct *p)
{
	if (WARN_ON_ONCE(!rb_node_is_empty(&p->dl_push_node)))
		return;
	rb_node *leftmost = rb_add_cached(&p->dl_push_node, &rq->dl.pushable_tree,
					  [](const rb_node *a, const rb_node *b) {
						  return dl_time_before(pushable_task_of(const_cast<rb_node *>(a))->dl.deadline,
									pushable_task_of(const_cast<rb_node *>(b))->dl.deadline);
					  });
	if (leftmost)
		rq->dl.earliest_next = p->dl.deadline;
	if (!rq->dl.overload_flag) {
		dl_set_overload(rq);
		rq->dl.overload_flag = true;
	}
}

void dequeue_pushable_dl_task(rq *rq, task_struct *p)
{
	dl_rq *dl_rq = &rq->dl;

	if (rb_node_is_empty(&p->dl_push_node))
		return;
	bool was_leftmost = rb_first_cached(&dl_rq->pushable_tree) == &p->dl_push_node;
	rb_node *next = rb_next(&p->dl_push_node);

	rb_erase_cached(&p->dl_push_node, &dl_rq->pushable_tree);
	rb_clear_node(&p->dl_push_node);
	if (was_leftmost && next)
		dl_rq->earliest_next = pushable_task_of(next)->dl.deadline;
	if (rb_root_is_empty(&dl_rq->pushable_tree.root) && dl_rq->overload_flag) {
		dl_clear_overload(rq);
		dl_rq->overload_flag = false;
	}
}

}

u64 to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return BW_UNIT;
	if (period == 0)
		return 0;
	return div64_u64(runtime << BW_SHIFT, period);
}

// ---- Entities and queues ----

static hrtimer_restart dl_task_timer(hrtimer *timer);
static hrtimer_restart inactive_task_timer(hrtimer *timer);

void init_dl_entity(dl_entity *dl_se)
{
	rb_clear_node(&dl_se->tree_node);
	hrtimer_setup(&dl_se->replenish_timer, dl_task_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
	hrtimer_setup(&dl_se->zero_lag_timer, inactive_task_timer, CLOCK_MONOTONIC,
		      HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
	__dl_clear_params(dl_se);
}

void init_dl_rq(dl_rq *dl_rq)
{
	dl_rq->tree = RB_ROOT_CACHED;
	dl_rq->earliest_curr = 0;
	dl_rq->earliest_next = 0;
	dl_rq->overload_flag = false;
	dl_rq->pushable_tree = RB_ROOT_CACHED;
	dl_rq->active_bw = 0;
	dl_rq->assigned_bw = 0;
	init_dl_rq_bw_ratio(dl_rq);
}

bool __checkparam_dl(const sched_attributes *attr)
{
	// Such entities use no parameters.
	if (attr->flags & SCHED_FLAG_KERNEL_ONLY)
		return true;
	if (attr->deadline == 0)
		return false;
	// Runtimes are compared after dropping DL_SCALE bits.
	if (attr->runtime < (1ull << DL_SCALE))
		return false;
	if ((attr->deadline | attr->period) & (1ull << 63))
		return false;

	u64 period = attr->period ? attr->period : attr->deadline;

	if (period < attr->deadline || attr->deadline < attr->runtime)
		return false;

	u64 max = u64(READ_ONCE(sysctl_sched_dl_period_max)) * NSEC_PER_USEC;
	u64 min = u64(READ_ONCE(sysctl_sched_dl_period_min)) * NSEC_PER_USEC;

	return period >= min && period <= max;
}

void __setparam_dl(task_struct *p, const sched_attributes *attr)
{
	dl_entity *dl_se = &p->dl;

	dl_se->max_runtime = attr->runtime;
	dl_se->rel_deadline = attr->deadline;
	dl_se->period = attr->period ? attr->period : attr->deadline;
	dl_se->flags = u32(attr->flags & SCHED_DL_FLAGS);
	dl_se->bandwidth = to_ratio(dl_se->period, dl_se->max_runtime);
	dl_se->density = to_ratio(dl_se->rel_deadline, dl_se->max_runtime);
}

// A new instance from now, with the parameters in force (a donor's when boosted).
static void replenish_dl_new_period(dl_entity *dl_se, rq *rq)
{
	dl_entity *pi = dl_se->pi_entity;

	dl_se->deadline = rq_clock(rq) + pi->rel_deadline;
	dl_se->runtime = s64(pi->max_runtime);
	// A deferred server waits for its zero-laxity point again.
	if (dl_se->defer && !dl_se->defer_running) {
		dl_se->throttled = 1;
		dl_se->defer_armed = 1;
	}
}

// Whether keeping the current deadline with the budget left would exceed the
// reserved density: runtime / (deadline - t) > max_runtime / rel_deadline.
static bool dl_entity_overflow(dl_entity *dl_se, u64 t)
{
	dl_entity *pi = dl_se->pi_entity;
	u64 left = (pi->rel_deadline >> DL_SCALE) * u64(dl_se->runtime >> DL_SCALE);
	u64 right = ((dl_se->deadline - t) >> DL_SCALE) * (pi->max_runtime >> DL_SCALE);

	return dl_time_before(right, left);
}

void replenish_dl_entity(dl_entity *dl_se)
{
	dl_entity *pi = dl_se->pi_entity;
	rq *rq = rq_of_dl_se(dl_se);

	WARN_ON_ONCE(pi->max_runtime == 0);
	if (dl_se->rel_deadline == 0 || (dl_se->defer_armed && dl_entity_overflow(dl_se, rq_clock(rq)))) {
		dl_se->deadline = rq_clock(rq) + pi->rel_deadline;
		dl_se->runtime = s64(pi->max_runtime);
	}
	if (dl_se->yielded && dl_se->runtime > 0)
		dl_se->runtime = 0;
	// Absorbs an overrun of any size, one period at a time.
	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi->period;
		dl_se->runtime += s64(pi->max_runtime);
	}
	if (dl_time_before(dl_se->deadline, rq_clock(rq))) {
		if (!lag_reported) {
			lag_reported = true;
			printk_deferred("sched: DL replenish lagged too much\n");
		}
		replenish_dl_new_period(dl_se, rq);
	}
	dl_se->yielded = 0;
	dl_se->throttled = 0;
	if (dl_se->defer_armed) {
		dl_se->defer_armed = 0;
		return;
	}
	if (dl_se->defer && !dl_se->defer_running &&
	    dl_time_before(rq_clock(rq), dl_se->deadline - u64(dl_se->runtime)) && !is_dl_boosted(dl_se)) {
		dl_se->defer_armed = 1;
		dl_se->throttled = 1;
		if (!start_dl_timer(dl_se)) {
			hrtimer_try_to_cancel(&dl_se->replenish_timer);
			dl_se->defer_armed = 0;
			dl_se->throttled = 0;
		}
	}
}

int start_dl_timer(dl_entity *dl_se)
{
	hrtimer *timer = &dl_se->replenish_timer;
	rq *rq = rq_of_dl_se(dl_se);
	s64 act;

	if (dl_se->defer_armed) {
		WARN_ON_ONCE(!dl_se->throttled);
		act = s64(dl_se->deadline - u64(dl_se->runtime));
	} else {
		act = s64(dl_se->deadline - dl_se->rel_deadline + dl_se->period);
	}
	// From run-queue clock to the timer's clock.
	ktime_t now = hrtimer_cb_get_time(timer);

	act += now - s64(rq_clock(rq));
	// Truncated to whole microseconds: less than 1 us late still arms it.
	if ((act - now) / NSEC_PER_USEC < 0)
		return 0;
	if (!hrtimer_is_queued(timer)) {
		if (!dl_se->is_server)
			get_task_struct(dl_task_of(dl_se));
		hrtimer_start(timer, act, HRTIMER_MODE_ABS | HRTIMER_MODE_HARD);
	}
	return 1;
}

static void __enqueue_dl_entity(dl_entity *dl_se)
{
	rq *rq = rq_of_dl_se(dl_se);
	dl_rq *dl_rq = &rq->dl;

	// Equal deadlines queue behind earlier arrivals.
	rb_add_cached(&dl_se->tree_node, &dl_rq->tree, [](const rb_node *a, const rb_node *b) {
		return dl_time_before(dl_entity_of(const_cast<rb_node *>(a))->deadline,
				      dl_entity_of(const_cast<rb_node *>(b))->deadline);
	});
	dl_rq->dl_nr_running++;
	if (!dl_se->is_server)
		add_nr_running(rq, 1);
	inc_dl_deadline(dl_rq, rq, dl_se->deadline);
}

void __dequeue_dl_entity(dl_entity *dl_se)
{
	if (!on_dl_rq(dl_se))
		return;
	rq *rq = rq_of_dl_se(dl_se);
	dl_rq *dl_rq = &rq->dl;

	rb_erase_cached(&dl_se->tree_node, &dl_rq->tree);
	rb_clear_node(&dl_se->tree_node);
	WARN_ON_ONCE(!dl_rq->dl_nr_running);
	dl_rq->dl_nr_running--;
	if (!dl_se->is_server)
		sub_nr_running(rq, 1);
	dec_dl_deadline(dl_rq, rq);
}

// A constrained entity woken after its deadline but before its next period
// must wait for that period.
static void dl_check_constrained_dl(dl_entity *dl_se)
{
	rq *rq = rq_of_dl_se(dl_se);
	u64 next_period = dl_se->deadline - dl_se->rel_deadline + dl_se->period;

	if (dl_time_before(dl_se->deadline, rq_clock(rq)) && dl_time_before(rq_clock(rq), next_period)) {
		if (is_dl_boosted(dl_se) || !start_dl_timer(dl_se))
			return;
		dl_se->throttled = 1;
		if (dl_se->runtime > 0)
			dl_se->runtime = 0;
	}
}

// The wake-up rule: keep the deadline while the budget left still fits it.
static void update_dl_entity(dl_entity *dl_se)
{
	rq *rq = rq_of_dl_se(dl_se);
	u64 t = rq_clock(rq);

	if (dl_time_before(dl_se->deadline, t) || dl_entity_overflow(dl_se, t)) {
		if (!dl_is_implicit(dl_se) && !dl_time_before(dl_se->deadline, t) && !is_dl_boosted(dl_se)) {
			// The revised wake-up: as much budget as the density allows
			// until the deadline kept.
			u64 laxity = dl_se->deadline - t;

			dl_se->runtime = s64((dl_se->density * laxity) >> BW_SHIFT);
			return;
		}
		dl_se->defer_running = 0;
		replenish_dl_new_period(dl_se, rq);
	} else if (dl_se->is_server && dl_se->defer && !dl_se->defer_running) {
		dl_se->defer_armed = 1;
		dl_se->throttled = 1;
	}
}

void enqueue_dl_entity(dl_entity *dl_se, int flags)
{
	rq *rq = rq_of_dl_se(dl_se);

	WARN_ON_ONCE(on_dl_rq(dl_se));
	if (!dl_se->throttled && !dl_is_implicit(dl_se))
		dl_check_constrained_dl(dl_se);
	if (flags & (ENQ_RESTORE | ENQ_MIGRATING)) {
		add_rq_bw(dl_se, &rq->dl);
		add_running_bw(dl_se, &rq->dl);
	}
	if (dl_se->throttled && !dl_se->defer && !(flags & ENQ_REPLENISH)) {
		if (flags & ENQ_WAKEUP)
			task_contending(dl_se, flags);
		return;
	}
	if (flags & ENQ_WAKEUP) {
		task_contending(dl_se, flags);
		update_dl_entity(dl_se);
	} else if (flags & ENQ_REPLENISH) {
		replenish_dl_entity(dl_se);
	} else if ((flags & ENQ_RESTORE) && !is_dl_boosted(dl_se) && dl_time_before(dl_se->deadline, rq_clock(rq))) {
		// A throttled entity's pending timer replenishes it.
		if (!dl_se->throttled)
			replenish_dl_new_period(dl_se, rq);
	}
	if (dl_se->throttled && start_dl_timer(dl_se))
		return;
	if (dl_se->throttled) {
		// The activation time has passed: run now.
		hrtimer_try_to_cancel(&dl_se->replenish_timer);
		dl_se->throttled = 0;
		dl_se->defer_armed = 0;
	}
	__enqueue_dl_entity(dl_se);
}

// ---- Reclaiming (GRUB) and the zero-lag time ----

void task_contending(dl_entity *dl_se, int flags)
{
	dl_rq *dl_rq = &rq_of_dl_se(dl_se)->dl;

	// A boosted task without parameters of its own.
	if (dl_se->max_runtime == 0)
		return;
	if (flags & ENQ_MIGRATED)
		add_rq_bw(dl_se, dl_rq);
	if (dl_se->awaiting_zero_lag) {
		// Its bandwidth never left active_bw.
		dl_se->awaiting_zero_lag = 0;
		cancel_zero_lag_timer(dl_se);
	} else {
		add_running_bw(dl_se, dl_rq);
	}
}

// runtime * period / max_runtime with the sign of runtime: the run time left
// spread at the reserved rate. The product overflows 64 bits for legal
// parameters (periods of seconds with runtimes near them), so it is formed
// in 128 bits.
static s64 dl_runtime_at_rate(const dl_entity *dl_se)
{
	if (dl_se->runtime >= 0)
		return s64(mul_u64_u64_div_u64(u64(dl_se->runtime), dl_se->period, dl_se->max_runtime));
	return -s64(mul_u64_u64_div_u64(-u64(dl_se->runtime), dl_se->period, dl_se->max_runtime));
}

void task_non_contending(dl_entity *dl_se)
{
	hrtimer *timer = &dl_se->zero_lag_timer;

	if (dl_se->max_runtime == 0)
		return;
	WARN_ON(dl_se->awaiting_zero_lag);

	rq *rq = rq_of_dl_se(dl_se);
	s64 zerolag_time = s64(dl_se->deadline - u64(dl_runtime_at_rate(dl_se)) - rq_clock(rq));

	if (zerolag_time < 0 || hrtimer_active(timer)) {
		if (dl_se->is_server) {
			sub_running_bw(dl_se, &rq->dl);
			return;
		}
		task_struct *p = dl_task_of(dl_se);
		bool dead = READ_ONCE(p->state) == TS_DEAD;

		if (dl_task(p))
			sub_running_bw(dl_se, &rq->dl);
		if (!dl_task(p) || dead) {
			if (dead)
				sub_rq_bw(dl_se, &rq->dl);
			dl_release_task_bw(p, dl_se);
		}
		return;
	}
	dl_se->awaiting_zero_lag = 1;
	if (!dl_se->is_server)
		get_task_struct(dl_task_of(dl_se));
	hrtimer_start(timer, zerolag_time, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
}

static hrtimer_restart inactive_task_timer(hrtimer *timer)
{
	dl_entity *dl_se = container_of(timer, &dl_entity::zero_lag_timer);
	task_struct *p = nullptr;
	rq_lock_state rf;
	rq *rq;

	if (dl_se->is_server) {
		rq = dl_se->server_rq;
		rq_lock(rq, &rf);
	} else {
		p = dl_task_of(dl_se);
		rq = task_rq_lock(p, &rf);
	}
	update_rq_clock(rq);
	if (dl_se->is_server || (dl_task(p) && READ_ONCE(p->state) != TS_DEAD)) {
		if (dl_se->awaiting_zero_lag) {
			sub_running_bw(dl_se, &rq->dl);
			dl_se->awaiting_zero_lag = 0;
		}
	} else {
		if (READ_ONCE(p->state) == TS_DEAD && dl_se->awaiting_zero_lag) {
			sub_running_bw(dl_se, &rq->dl);
			sub_rq_bw(dl_se, &rq->dl);
			dl_se->awaiting_zero_lag = 0;
		}
		dl_release_task_bw(p, dl_se);
	}
	if (dl_se->is_server) {
		rq_unlock(rq, &rf);
	} else {
		task_rq_unlock(rq, p, &rf);
		put_task_struct(p);
	}
	return HRTIMER_NORESTART;
}

u64 dl_scaled_delta_exec(rq *rq, dl_entity *dl_se, s64 delta)
{
	if (!(dl_se->flags & SCHED_FLAG_RECLAIM)) {
		// Frequency, then capacity: both full scale on this platform.
		u64 scaled = (u64(delta) * SCHED_CAPACITY_SCALE) >> 10;

		return (scaled * rq->cpu_capacity) >> 10;
	}
	// Charged at the fraction of the processor actually in use.
	dl_rq *dl_rq = &rq->dl;
	u64 u_inact = dl_rq->assigned_bw - dl_rq->active_bw;
	u64 u_act;

	if (u_inact + dl_rq->spare_bw > dl_rq->usable_bw - dl_se->bandwidth)
		u_act = dl_se->bandwidth;
	else
		u_act = dl_rq->usable_bw - u_inact - dl_rq->spare_bw;
	u_act = (u_act * dl_rq->usable_ratio) >> RATIO_SHIFT;
	return (u64(delta) * u_act) >> BW_SHIFT;
}

void dl_rq_change_utilization(rq *rq, dl_entity *dl_se, u64 new_bw)
{
	if (dl_se->awaiting_zero_lag) {
		sub_running_bw(dl_se, &rq->dl);
		dl_se->awaiting_zero_lag = 0;
		cancel_zero_lag_timer(dl_se);
	}
	sub_rq_bw(dl_se, &rq->dl);
	__add_rq_bw(new_bw, &rq->dl);
}

// ---- Charging ----

static void enqueue_task_dl(rq *rq, task_struct *p, int flags);
static void push_dl_task_unpinned(rq *rq);
static rq *find_lock_later_rq(task_struct *p, rq *rq);

void update_curr_dl_se(rq *rq, dl_entity *dl_se, s64 delta)
{
	if (delta <= 0) {
		if (!dl_se->yielded)
			return;
		goto throttle;
	}
	if (dl_se->is_server && dl_se->throttled && !dl_se->defer)
		return;
	dl_se->runtime -= dl_se->is_server ? delta : s64(dl_scaled_delta_exec(rq, dl_se, delta));

	// A deferred server's budget consumed in the background: the served
	// class had its share without help.
	if (dl_se->defer && dl_se->throttled && dl_se->runtime <= 0) {
		dl_se->defer_running = 0;
		hrtimer_try_to_cancel(&dl_se->replenish_timer);
		replenish_dl_new_period(dl_se, rq);
		WARN_ON_ONCE(!start_dl_timer(dl_se));
		return;
	}
	if (dl_se->runtime > 0 && !dl_se->yielded)
		goto account_rt;
throttle:
	dl_se->throttled = 1;
	if (dl_se->runtime <= 0 && (dl_se->flags & SCHED_FLAG_DL_OVERRUN))
		dl_se->overrun = 1;
	__dequeue_dl_entity(dl_se);
	if (!dl_se->is_server)
		dequeue_pushable_dl_task(rq, dl_task_of(dl_se));
	if (is_dl_boosted(dl_se) || !start_dl_timer(dl_se)) {
		// The replenishment time has passed already.
		if (dl_se->is_server) {
			replenish_dl_new_period(dl_se, rq);
			start_dl_timer(dl_se);
		} else {
			enqueue_task_dl(rq, dl_task_of(dl_se), ENQ_REPLENISH);
		}
	}
	if (rb_first_cached(&rq->dl.tree) != &dl_se->tree_node)
		resched_curr(rq);
account_rt:
	// Deadline run time also counts against the real-time limit.
	if (dl_se != &rq->fair_server && rt_bandwidth_enabled() && delta > 0) {
		rt_rq *rt_rq = &rq->rt;
		rt_budget *rt_b = &rt_rq->group->rt_budget;

		raw_spin_lock(&rt_rq->runtime_lock);
		if (READ_ONCE(rt_b->timer_active) || rt_rq->rt_time < rt_b->runtime)
			rt_rq->rt_time += u64(delta);
		raw_spin_unlock(&rt_rq->runtime_lock);
	}
}

void update_curr_dl(rq *rq)
{
	task_struct *curr = rq->curr;

	if (!dl_task(curr) || !on_dl_rq(&curr->dl))
		return;
	update_curr_dl_se(rq, &curr->dl, update_curr_common(rq));
}

// ---- The replenishment timer ----

static hrtimer_restart dl_server_timer(hrtimer *timer, dl_entity *dl_se)
{
	rq *rq = dl_se->server_rq;
	rq_lock_state rf;

	rq_lock(rq, &rf);
	if (!dl_se->throttled || !dl_se->max_runtime)
		goto out;
	update_rq_clock(rq);
	if (!dl_se->max_runtime)
		goto out;
	if (dl_se->defer_armed) {
		u64 zero_laxity = dl_se->deadline - u64(dl_se->runtime);

		// The served class consumed part of the budget meanwhile: the
		// zero-laxity point moved more than a millisecond later.
		if (dl_time_before(rq_clock(rq), zero_laxity - NSEC_PER_MSEC)) {
			s64 fw = s64(zero_laxity - rq_clock(rq));

			hrtimer_forward(timer, hrtimer_cb_get_time(timer), fw);
			rq_unlock(rq, &rf);
			return HRTIMER_RESTART;
		}
		dl_se->defer_running = 1;
	}
	enqueue_dl_entity(dl_se, ENQ_REPLENISH);
	if (!dl_task(rq->curr) || dl_entity_preempt(dl_se, &rq->curr->dl))
		resched_curr(rq);
	push_dl_task_unpinned(rq);
out:
	rq_unlock(rq, &rf);
	return HRTIMER_NORESTART;
}

// Moves a task whose processor went away to an active one, with its
// bandwidth; returns the new run queue, locked, its clock updated.
static rq *dl_task_offline_migration(rq *rq, task_struct *p, rq_lock_state *rf)
{
	struct rq *later = find_lock_later_rq(p, rq);
	dl_entity *dl_se = &p->dl;

	rq_unpin_lock(rq, rf);
	if (!later) {
		unsigned int cpu = cpumask_any_and(cpu_active_mask, &p->allowed_mask);

		if (cpu >= nr_cpu_ids) {
			WARN_ON_ONCE(global_rt_runtime() != RUNTIME_INF);
			cpu = cpumask_any(cpu_active_mask);
		}
		later = cpu_rq(cpu);
		// Both locks in processor order.
		if (!raw_spin_rq_trylock(later)) {
			if (rq->cpu < later->cpu) {
				raw_spin_rq_lock_nested(later, 1);
			} else {
				raw_spin_rq_unlock(rq);
				double_rq_lock(rq, later);
			}
		}
	}
	if (dl_se->awaiting_zero_lag || dl_se->throttled) {
		sub_running_bw(dl_se, &rq->dl);
		sub_rq_bw(dl_se, &rq->dl);
		add_rq_bw(dl_se, &later->dl);
		add_running_bw(dl_se, &later->dl);
	} else {
		sub_rq_bw(dl_se, &rq->dl);
		add_rq_bw(dl_se, &later->dl);
	}
	struct dl_bw *dl_b = &rq->root_dom->dl_bw;

	raw_spin_lock(&dl_b->lock);
	__dl_sub(dl_b, dl_se->bandwidth, cpumask_weight(&rq->root_dom->span));
	raw_spin_unlock(&dl_b->lock);
	dl_b = &later->root_dom->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_add(dl_b, dl_se->bandwidth, cpumask_weight(&later->root_dom->span));
	raw_spin_unlock(&dl_b->lock);

	set_task_cpu(p, later->cpu);
	raw_spin_rq_unlock(rq);
	rq_repin_lock(later, rf);
	update_rq_clock(later);
	return later;
}

static void wakeup_preempt_dl(rq *rq, task_struct *p, int flags);

static hrtimer_restart dl_task_timer(hrtimer *timer)
{
	dl_entity *dl_se = container_of(timer, &dl_entity::replenish_timer);

	if (dl_se->is_server)
		return dl_server_timer(timer, dl_se);

	task_struct *p = dl_task_of(dl_se);
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);

	// A replenishment done meanwhile by another path makes this expiry harmless.
	if (!dl_task(p) || is_dl_boosted(dl_se) || !dl_se->throttled)
		goto unlock;
	update_rq_clock(rq);
	if (!task_on_rq_queued(p)) {
		// Throttled while going to sleep: the wake-up queues it.
		replenish_dl_entity(dl_se);
		goto unlock;
	}
	if (unlikely(!rq->online))
		rq = dl_task_offline_migration(rq, p, &rf);
	enqueue_task_dl(rq, p, ENQ_REPLENISH);
	if (dl_task(rq->curr))
		wakeup_preempt_dl(rq, p, 0);
	else
		resched_curr(rq);
	push_dl_task_unpinned(rq);
unlock:
	task_rq_unlock(rq, p, &rf);
	// May free the task record: nothing of it is touched afterwards.
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

// ---- Bandwidth admission and the global settings ----

static u64 dl_generation;

void init_dl_bw(struct dl_bw *dl_b)
{
	raw_spin_lock_init(&dl_b->lock);
	dl_b->bw = global_rt_runtime() == RUNTIME_INF ? ~0ull : to_ratio(global_rt_period(), global_rt_runtime());
	dl_b->total_bw = 0;
}

void init_dl_rq_bw_ratio(dl_rq *dl_rq)
{
	if (global_rt_runtime() == RUNTIME_INF) {
		dl_rq->usable_ratio = 1 << RATIO_SHIFT;
		dl_rq->usable_bw = dl_rq->spare_bw = BW_UNIT;
		return;
	}
	dl_rq->usable_ratio = to_ratio(global_rt_runtime(), global_rt_period()) >> (BW_SHIFT - RATIO_SHIFT);
	dl_rq->usable_bw = dl_rq->spare_bw = to_ratio(global_rt_period(), global_rt_runtime());
}

int dl_bw_cpus(int cpu)
{
	root_domain *rd = cpu_rq(cpu)->root_dom;

	if (cpumask_subset(&rd->span, cpu_active_mask))
		return cpumask_weight(&rd->span);
	return cpumask_weight_and(&rd->span, cpu_active_mask);
}

bool dl_bw_visited(int cpu, u64 gen)
{
	root_domain *rd = cpu_rq(cpu)->root_dom;

	if (rd->visit_cookie == gen)
		return true;
	rd->visit_cookie = gen;
	return false;
}

int sched_dl_overflow(task_struct *p, int policy, const sched_attributes *attr)
{
	u64 period = attr->period ? attr->period : attr->deadline;
	u64 new_bw = policy == int(SCHED_DEADLINE) ? to_ratio(period, attr->runtime) : 0;
	int err = -1;

	if (attr->flags & SCHED_FLAG_KERNEL_ONLY)
		return 0;
	if (new_bw == p->dl.bandwidth && task_has_dl_policy(p))
		return 0;

	int cpu = task_cpu(p);
	struct dl_bw *dl_b = dl_bw_of(cpu);
	int cpus = dl_bw_cpus(cpu);
	unsigned long cap = SCHED_CAPACITY_SCALE * cpus;
	bool to_dl = policy == int(SCHED_DEADLINE);

	raw_spin_lock(&dl_b->lock);
	if (to_dl && !task_has_dl_policy(p)) {
		if (!__dl_overflow(dl_b, cap, 0, new_bw)) {
			// It left the class recently: its old bandwidth is still charged.
			if (hrtimer_active(&p->dl.zero_lag_timer))
				__dl_sub(dl_b, p->dl.bandwidth, cpus);
			__dl_add(dl_b, new_bw, cpus);
			err = 0;
		}
	} else if (to_dl && task_has_dl_policy(p)) {
		if (!__dl_overflow(dl_b, cap, p->dl.bandwidth, new_bw)) {
			__dl_sub(dl_b, p->dl.bandwidth, cpus);
			__dl_add(dl_b, new_bw, cpus);
			WARN_ON_ONCE(p->dl.flags & SCHED_FLAG_KERNEL_ONLY);
			if (!task_on_rq_queued(p))
				dl_rq_change_utilization(task_rq(p), &p->dl, new_bw);
			err = 0;
		}
	} else if (task_has_dl_policy(p)) {
		// Released at the zero-lag time.
		err = 0;
	}
	raw_spin_unlock(&dl_b->lock);
	return err;
}

int sched_dl_global_validate()
{
	u64 new_bw = to_ratio(global_rt_period(), global_rt_runtime());
	u64 gen = ++dl_generation;
	unsigned int cpu;
	int ret = 0;

	for_each_online_cpu(cpu) {
		if (dl_bw_visited(cpu, gen))
			continue;
		struct dl_bw *dl_b = dl_bw_of(cpu);
		unsigned long flags;

		raw_spin_lock_irqsave(&dl_b->lock, flags);
		if (new_bw * dl_bw_cpus(cpu) < dl_b->total_bw)
			ret = -EBUSY;
		raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		if (ret)
			break;
	}
	return ret;
}

void sched_dl_do_global()
{
	u64 gen = ++dl_generation;
	u64 new_bw = global_rt_runtime() == RUNTIME_INF ? ~0ull : to_ratio(global_rt_period(), global_rt_runtime());
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		init_dl_rq_bw_ratio(&cpu_rq(cpu)->dl);
	for_each_possible_cpu(cpu) {
		if (dl_bw_visited(cpu, gen))
			continue;
		struct dl_bw *dl_b = dl_bw_of(cpu);
		unsigned long flags;

		raw_spin_lock_irqsave(&dl_b->lock, flags);
		dl_b->bw = new_bw;
		raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	}
}

namespace {

enum dl_bw_request { dl_bw_req_deactivate, dl_bw_req_alloc, dl_bw_req_free };

int dl_bw_manage(dl_bw_request req, int cpu, u64 dl_bw)
{
	struct dl_bw *dl_b = dl_bw_of(cpu);
	unsigned long flags, cap;
	int ret = 0;

	raw_spin_lock_irqsave(&dl_b->lock, flags);
	cap = dl_bw_capacity(cpu);
	if (req == dl_bw_req_free) {
		__dl_sub(dl_b, dl_bw, dl_bw_cpus(cpu));
	} else if (req == dl_bw_req_alloc) {
		if (__dl_overflow(dl_b, cap, 0, dl_bw))
			ret = -EBUSY;
		else
			__dl_add(dl_b, dl_bw, dl_bw_cpus(cpu));
	} else {
		// The processor is about to go: what is left must fit the others.
		dl_entity *fs = &cpu_rq(cpu)->fair_server;
		u64 fair_server_bw = fs->is_server ? fs->bandwidth : 0;

		cap -= SCHED_CAPACITY_SCALE;
		if (dl_b->total_bw != fair_server_bw &&
		    (cap == 0 || __dl_overflow(dl_b, cap, fair_server_bw, 0)))
			ret = -EBUSY;
	}
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	return ret;
}

}

int dl_bw_alloc(int cpu, u64 dl_bw) { return dl_bw_manage(dl_bw_req_alloc, cpu, dl_bw); }
void dl_bw_free(int cpu, u64 dl_bw) { dl_bw_manage(dl_bw_req_free, cpu, dl_bw); }
int dl_bw_deactivate(int cpu) { return dl_bw_manage(dl_bw_req_deactivate, cpu, 0); }

int dl_cpuset_cpumask_can_shrink(const cpumask *cur, const cpumask *trial)
{
	struct dl_bw *dl_b = dl_bw_of(cpumask_first(cur));
	unsigned long cap = SCHED_CAPACITY_SCALE * cpumask_weight_and(trial, cpu_active_mask), flags;
	int ret;

	raw_spin_lock_irqsave(&dl_b->lock, flags);
	ret = !__dl_overflow(dl_b, cap, 0, 0);
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	return ret;
}

void dl_clear_root_domain(root_domain *rd)
{
	unsigned long flags;
	unsigned int i;

	raw_spin_lock_irqsave(&rd->dl_bw.lock, flags);
	rd->dl_bw.total_bw = 0;
	for_each_cpu(i, &rd->span)
		cpu_rq(i)->dl.spare_bw = cpu_rq(i)->dl.usable_bw;
	// The fair servers' reservations stay admitted.
	for_each_cpu_and(i, &rd->span, cpu_active_mask) {
		dl_entity *fs = &cpu_rq(i)->fair_server;

		if (fs->is_server)
			__dl_add(&rd->dl_bw, fs->bandwidth, dl_bw_cpus(i));
	}
	raw_spin_unlock_irqrestore(&rd->dl_bw.lock, flags);
}

void dl_clear_root_domain_cpu(int cpu) { dl_clear_root_domain(cpu_rq(cpu)->root_dom); }

void dl_add_task_root_domain(task_struct *p)
{
	unsigned long flags;
	rq_lock_state rf;

	raw_spin_lock_irqsave(&p->prio_lock, flags);
	if (!dl_task(p)) {
		raw_spin_unlock_irqrestore(&p->prio_lock, flags);
		return;
	}
	rq *rq = __task_rq_lock(p, &rf);
	struct dl_bw *dl_b = &rq->root_dom->dl_bw;

	raw_spin_lock(&dl_b->lock);
	__dl_add(dl_b, p->dl.bandwidth, cpumask_weight(&rq->root_dom->span));
	raw_spin_unlock(&dl_b->lock);
	__task_rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
}

static const ctl_table sched_dl_sysctls[] = {
	{
		.procname = "sched_deadline_period_max_us",
		.data = &sysctl_sched_dl_period_max,
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.handler = proc_douintvec_minmax,
		.bound_min = &sysctl_sched_dl_period_min,
	},
	{
		.procname = "sched_deadline_period_min_us",
		.data = &sysctl_sched_dl_period_min,
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.handler = proc_douintvec_minmax,
		.bound_max = &sysctl_sched_dl_period_max,
	},
};

static int __init sched_dl_sysctl_init()
{
	__register_sysctl_init("kernel", sched_dl_sysctls, "sched_dl_sysctls", ARRAY_SIZE(sched_dl_sysctls));
	return 0;
}
late_initcall(sched_dl_sysctl_init);

// ---- Moving tasks between processors ----

static DEFINE_PER_CPU(cpumask, local_cpu_mask_dl);
static DEFINE_PER_CPU(balance_callback_record, dl_push_head);
static DEFINE_PER_CPU(balance_callback_record, dl_pull_head);

void init_sched_dl_class()
{
	unsigned int i;

	for_each_possible_cpu(i)
		cpumask_clear(per_cpu_ptr(&local_cpu_mask_dl, i));
}

// The first pushable task that is not running and may move; null if none.
static task_struct *pick_next_pushable_dl_task(rq *rq)
{
	for (rb_node *node = rb_first_cached(&rq->dl.pushable_tree); node; node = rb_next(node)) {
		task_struct *p = pushable_task_of(node);

		if (task_on_cpu(p) || p->migrate_disable_depth)
			continue;
		WARN_ON_ONCE(task_cpu(p) != rq->cpu);
		WARN_ON_ONCE(task_current(rq, p));
		WARN_ON_ONCE(p->allowed_cpu_count <= 1);
		WARN_ON_ONCE(!task_on_rq_queued(p));
		WARN_ON_ONCE(!dl_task(p));
		return p;
	}
	return nullptr;
}

// A processor running a later deadline than p's (or none), or -1.
static int find_later_rq(task_struct *p)
{
	cpumask *later_mask = this_cpu_ptr(&local_cpu_mask_dl);
	int this_cpu = smp_processor_id();
	int cpu = task_cpu(p);

	if (p->allowed_cpu_count == 1)
		return -1;
	if (!cpudl_find(&task_rq(p)->root_dom->cpudl, p, later_mask))
		return -1;
	// Its own processor keeps its cache warm.
	if (cpumask_test_cpu(unsigned(cpu), later_mask))
		return cpu;
	if (!cpumask_test_cpu(unsigned(this_cpu), later_mask))
		this_cpu = -1;
	return pick_nearest_cpu(later_mask, cpu, this_cpu);
}

constexpr int DL_PUSH_TRIES = 3;

// Whether p, with a deadline, would run first on later.
static bool dl_runs_first_on(const task_struct *p, rq *later)
{
	return !later->dl.dl_nr_running || dl_time_before(p->dl.deadline, later->dl.earliest_curr);
}

// A run queue with a later earliest deadline than p's, locked together with
// rq; null when there is none (rq stays locked either way).
static rq *find_lock_later_rq(task_struct *p, rq *rq)
{
	struct rq *later_rq = nullptr;

	for (int tries = 0; tries < DL_PUSH_TRIES; tries++) {
		int cpu = find_later_rq(p);

		if (cpu == -1 || cpu == rq->cpu)
			break;
		later_rq = cpu_rq(cpu);
		if (!dl_runs_first_on(p, later_rq)) {
			// Earlier work there already: retrying will not help.
			later_rq = nullptr;
			break;
		}
		if (double_lock_balance(rq, later_rq)) {
			// rq was unlocked: the task may have run, moved, changed mask
			// or left the class.
			bool gone = p->migrate_disable_depth || !cpumask_test_cpu(unsigned(later_rq->cpu), p->allowed_ptr);

			if (!gone && p->dl.throttled)
				gone = task_rq(p) != rq || task_on_cpu(p) || !dl_task(p) || !task_on_rq_queued(p);
			else if (!gone)
				gone = p != pick_next_pushable_dl_task(rq);
			if (unlikely(gone)) {
				double_unlock_balance(rq, later_rq);
				later_rq = nullptr;
				break;
			}
		}
		if (dl_runs_first_on(p, later_rq))
			break;
		double_unlock_balance(rq, later_rq);
		later_rq = nullptr;
	}
	return later_rq;
}

static void move_dl_task_between(rq *src, rq *dst, task_struct *p)
{
	deactivate_task(src, p, 0);
	set_task_cpu(p, unsigned(dst->cpu));
	activate_task(dst, p, 0);
}

// Moves the earliest waiting task to a processor running a later deadline:
// 1 when a task moved.
static int push_dl_task(rq *rq)
{
	task_struct *next_task = pick_next_pushable_dl_task(rq);

	if (!next_task)
		return 0;
	for (;;) {
		// The running task goes instead when it is later and may move.
		if (dl_task(rq->curr) && dl_time_before(next_task->dl.deadline, rq->curr->dl.deadline) &&
		    rq->curr->allowed_cpu_count > 1) {
			resched_curr(rq);
			return 0;
		}
		if (next_task->migrate_disable_depth)
			return 0;
		if (WARN_ON(next_task == rq->curr))
			return 0;
		// The lock may be dropped meanwhile.
		get_task_struct(next_task);
		struct rq *later_rq = find_lock_later_rq(next_task, rq);

		if (!later_rq) {
			task_struct *task = pick_next_pushable_dl_task(rq);

			if (task == next_task || !task) {
				put_task_struct(next_task);
				return 0;
			}
			put_task_struct(next_task);
			next_task = task;
			continue;
		}
		move_dl_task_between(rq, later_rq, next_task);
		resched_curr(later_rq);
		double_unlock_balance(rq, later_rq);
		put_task_struct(next_task);
		return 1;
	}
}

static void push_dl_tasks(rq *rq)
{
	// A balance callback run after its run-queue lock was dropped.
	if (WARN_ON_ONCE(!raw_spin_is_locked(&rq->lock)))
		return;
	while (push_dl_task(rq))
		;
}

// The first waiting task of rq's pushable tree that may run on cpu.
static task_struct *pick_earliest_pushable_dl_task(rq *rq, int cpu)
{
	for (rb_node *node = rb_first_cached(&rq->dl.pushable_tree); node; node = rb_next(node)) {
		task_struct *p = pushable_task_of(node);

		if (!task_on_cpu(p) && cpumask_test_cpu(unsigned(cpu), p->allowed_ptr))
			return p;
	}
	return nullptr;
}

// This processor lowered its priority: take earlier waiting deadline tasks
// from the overloaded processors, each pulled one earlier than the last.
static void pull_dl_task(rq *this_rq)
{
	root_domain *rd = this_rq->root_dom;
	int this_cpu = this_rq->cpu;
	bool resched = false, bounded = false;
	u64 dmin = 0;
	unsigned int cpu;

	if (likely(!atomic_read(&rd->dl_overload_count)) || WARN_ON_ONCE(!raw_spin_is_locked(&this_rq->lock)))
		return;
	// A real barrier, paired with dl_set_overload's: the two processors are
	// separate host threads, and a count seen must bring its mask bit.
	smp_rmb();
	for_each_cpu(cpu, &rd->dl_overload_mask) {
		if (int(cpu) == this_cpu)
			continue;
		rq *src_rq = cpu_rq(int(cpu));
		task_struct *push_task = nullptr;
		task_struct *p;

		// Its next waiting deadline is later than ours: it cannot help.
		if (this_rq->dl.dl_nr_running &&
		    dl_time_before(this_rq->dl.earliest_curr, READ_ONCE(src_rq->dl.earliest_next)))
			continue;
		double_lock_balance(this_rq, src_rq);
		if (src_rq->dl.dl_nr_running <= 1)
			goto skip;
		p = pick_earliest_pushable_dl_task(src_rq, this_cpu);
		if (!p || (bounded && !dl_time_before(p->dl.deadline, dmin)) || !dl_runs_first_on(p, this_rq))
			goto skip;
		WARN_ON(p == src_rq->curr);
		WARN_ON(!task_on_rq_queued(p));
		// Earlier than what runs there: its own processor runs it next.
		if (dl_time_before(p->dl.deadline, src_rq->curr->dl.deadline))
			goto skip;
		if (p->migrate_disable_depth) {
			push_task = get_push_task(src_rq);
		} else {
			move_dl_task_between(src_rq, this_rq, p);
			dmin = p->dl.deadline;
			bounded = true;
			resched = true;
		}
skip:
		double_unlock_balance(this_rq, src_rq);
		if (push_task)
			queue_stopper_push(this_rq, src_rq, push_task);
	}
	if (resched)
		resched_curr(this_rq);
}

static void push_dl_task_unpinned(rq *rq)
{
	if (has_pushable_dl_tasks(rq))
		push_dl_task(rq);
}

static int select_task_rq_dl(task_struct *p, int cpu, int flags)
{
	if (!(flags & WAKE_TTWU))
		return cpu;

	task_struct *curr = READ_ONCE(cpu_rq(cpu)->curr);

	// The processor runs an earlier (or pinned) deadline task: look for a
	// processor running a later deadline.
	if (curr && dl_task(curr) &&
	    (curr->allowed_cpu_count < 2 || !dl_entity_preempt(&p->dl, &curr->dl)) && p->allowed_cpu_count > 1) {
		int target = find_later_rq(p);

		if (target != -1 &&
		    (!cpu_rq(target)->dl.dl_nr_running ||
		     dl_time_before(p->dl.deadline, cpu_rq(target)->dl.earliest_curr)))
			cpu = target;
	}
	return cpu;
}

static void task_woken_dl(rq *rq, task_struct *p)
{
	if (!task_on_cpu(p) && !test_tsk_need_resched(rq->curr) && p->allowed_cpu_count > 1 &&
	    dl_task(rq->curr) &&
	    (rq->curr->allowed_cpu_count < 2 || !dl_entity_preempt(&p->dl, &rq->curr->dl)))
		push_dl_tasks(rq);
}

static int balance_dl(rq *rq, rq_lock_state *rf)
{
	if (!on_dl_rq(&rq->curr->dl) && rq->online && dl_task(rq->curr)) {
		rq_unpin_lock(rq, rf);
		pull_dl_task(rq);
		rq_repin_lock(rq, rf);
	}
	return rq->stop && task_on_rq_queued(rq->stop) ? 1 : rq->dl.dl_nr_running > 0;
}

static void rq_online_dl(rq *rq)
{
	if (rq->dl.overload_flag)
		dl_set_overload(rq);
	if (rq->dl.dl_nr_running)
		cpudl_set(&rq->root_dom->cpudl, rq->cpu, rq->dl.earliest_curr);
	else
		cpudl_clear(&rq->root_dom->cpudl, rq->cpu, true);
}

static void rq_offline_dl(rq *rq)
{
	if (rq->dl.overload_flag)
		dl_clear_overload(rq);
	cpudl_clear(&rq->root_dom->cpudl, rq->cpu, false);
}

static void queue_dl_callback(rq *rq, balance_callback_record *head, void (*func)(struct rq *rq))
{
	if (rq->pending_balance_callbacks == &noop_balance_callback)
		return;
	for (balance_callback_record *c = rq->pending_balance_callbacks; c; c = c->next)
		if (c == head)
			return;
	head->func = func;
	head->next = rq->pending_balance_callbacks;
	rq->pending_balance_callbacks = head;
}

static void deadline_queue_push_tasks(rq *rq)
{
	if (has_pushable_dl_tasks(rq))
		queue_dl_callback(rq, per_cpu_ptr(&dl_push_head, rq->cpu), push_dl_tasks);
}

static void deadline_queue_pull_task(rq *rq)
{
	queue_dl_callback(rq, per_cpu_ptr(&dl_pull_head, rq->cpu), pull_dl_task);
}

// ---- The class operations ----

static void enqueue_task_dl(rq *rq, task_struct *p, int flags)
{
	if (is_dl_boosted(&p->dl)) {
		// The boost overrides the throttle.
		if (p->dl.throttled) {
			if (hrtimer_try_to_cancel(&p->dl.replenish_timer) == 1)
				put_task_struct(p);
			p->dl.throttled = 0;
		}
	} else if (!dl_prio(p->base_prio)) {
		// De-boosted back to another class.
		p->dl.throttled = 0;
		if (!(flags & ENQ_REPLENISH) && !deboost_reported) {
			deboost_reported = true;
			printk_deferred("sched: DL de-boosted task PID %d: REPLENISH flag missing\n", p->tid);
		}
		return;
	}
	if (p->queued_state == ON_RQ_MIGRATING)
		flags |= ENQ_MIGRATING;
	enqueue_dl_entity(&p->dl, flags);
	if (!task_current(rq, p) && !p->dl.throttled && p->allowed_cpu_count > 1)
		enqueue_pushable_dl_task(rq, p);
}

static bool dequeue_task_dl(rq *rq, task_struct *p, int flags)
{
	update_curr_dl(rq);
	if (p->queued_state == ON_RQ_MIGRATING)
		flags |= DEQ_MIGRATING;
	__dequeue_dl_entity(&p->dl);
	if (flags & (DEQ_SAVE | DEQ_MIGRATING)) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
	}
	if (flags & DEQ_SLEEP)
		task_non_contending(&p->dl);
	if (!p->dl.throttled)
		dequeue_pushable_dl_task(rq, p);
	return true;
}

// Gives up the rest of the budget until the next replenishment.
static void yield_task_dl(rq *rq)
{
	rq->curr->dl.yielded = 1;
	update_rq_clock(rq);
	update_curr_dl(rq);
	rq_clock_skip_update(rq);
}

// Equal deadlines: preempt only when the running task cannot go elsewhere
// and the woken one can.
static void check_preempt_equal_dl(rq *rq, task_struct *p)
{
	if (rq->curr->allowed_cpu_count == 1 || !cpudl_find(&rq->root_dom->cpudl, rq->curr, nullptr))
		return;
	if (p->allowed_cpu_count != 1 && cpudl_find(&rq->root_dom->cpudl, p, nullptr))
		return;
	resched_curr(rq);
}

static void wakeup_preempt_dl(rq *rq, task_struct *p, int flags)
{
	(void)flags;
	if (dl_entity_preempt(&p->dl, &rq->curr->dl)) {
		resched_curr(rq);
		return;
	}
	if (p->dl.deadline == rq->curr->dl.deadline && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_dl(rq, p);
}

static task_struct *pick_task_dl(rq *rq)
{
	for (;;) {
		if (!rq->dl.dl_nr_running)
			return nullptr;
		rb_node *left = rb_first_cached(&rq->dl.tree);

		if (WARN_ON_ONCE(!left))
			return nullptr;
		dl_entity *dl_se = dl_entity_of(left);

		if (!dl_se->is_server)
			return dl_task_of(dl_se);
		task_struct *p = dl_se->server_pick(dl_se);

		// The served class's pick charges its running task to the server
		// first; a server throttled by that charge has left the tree and
		// must not hand the task out. The reschedule the throttle asked
		// for is cleared when this pick ends, so a more urgent class would
		// otherwise wait behind an unserved fair task for the next
		// unrelated reschedule.
		if (p && !on_dl_rq(dl_se))
			continue;
		if (p) {
			rq->dl_server = dl_se;
			return p;
		}
		// The served class has nothing: the server stops.
		dl_server_stop(dl_se);
	}
}

static void put_prev_task_dl(rq *rq, task_struct *p, task_struct *next)
{
	(void)next;
	update_curr_dl(rq);
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (on_dl_rq(&p->dl) && p->allowed_cpu_count > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void set_next_task_dl(rq *rq, task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	// The running task cannot be pushed.
	dequeue_pushable_dl_task(rq, p);
	if (!first)
		return;
	if (rq->curr->class_ops != &deadline_class_table)
		update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	deadline_queue_push_tasks(rq);
	if (hrtick_enabled(rq) && sched_feat(HRTICK_DL))
		hrtick_start(rq, u64(p->dl.runtime));
}

static void task_tick_dl(rq *rq, task_struct *p, int queued)
{
	update_curr_dl(rq);
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (hrtick_enabled(rq) && sched_feat(HRTICK_DL) && queued && p->dl.runtime > 0 &&
	    rb_first_cached(&rq->dl.tree) == &p->dl.tree_node)
		hrtick_start(rq, u64(p->dl.runtime));
}

static void task_fork_dl(task_struct *p)
{
	// A new task enters the class through a policy change, never by fork.
	(void)p;
}

static void migrate_task_rq_dl(task_struct *p, int new_cpu)
{
	(void)new_cpu;
	if (READ_ONCE(p->state) != TS_WAKING)
		return;
	rq *rq = task_rq(p);
	rq_lock_state rf;

	// The new run queue receives the bandwidth through ENQ_MIGRATED.
	rq_lock(rq, &rf);
	if (p->dl.awaiting_zero_lag) {
		update_rq_clock(rq);
		sub_running_bw(&p->dl, &rq->dl);
		p->dl.awaiting_zero_lag = 0;
		cancel_zero_lag_timer(&p->dl);
	}
	sub_rq_bw(&p->dl, &rq->dl);
	rq_unlock(rq, &rf);
}

static void set_cpus_allowed_dl(task_struct *p, affinity_request *ctx)
{
	WARN_ON_ONCE(!dl_task(p));

	root_domain *src_rd = task_rq(p)->root_dom;

	// Leaving the root domain: its books drop the task. The destination was
	// charged when the move was admitted.
	if (!cpumask_intersects(&src_rd->span, ctx->requested_mask)) {
		struct dl_bw *src_dl_b = &src_rd->dl_bw;

		raw_spin_lock(&src_dl_b->lock);
		__dl_sub(src_dl_b, p->dl.bandwidth, dl_bw_cpus(task_cpu(p)));
		raw_spin_unlock(&src_dl_b->lock);
	}
	set_cpus_allowed_common(p, ctx);
}

static void switched_from_dl(rq *rq, task_struct *p)
{
	if (task_on_rq_queued(p) && p->dl.max_runtime)
		task_non_contending(&p->dl);
	dec_dl_tasks_cs(p);
	if (!task_on_rq_queued(p)) {
		if (p->dl.awaiting_zero_lag)
			sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
	}
	p->dl.awaiting_zero_lag = 0;
	if (task_on_rq_queued(p) && !rq->dl.dl_nr_running)
		deadline_queue_pull_task(rq);
}

static void switched_to_dl(rq *rq, task_struct *p)
{
	cancel_zero_lag_timer(&p->dl);
	inc_dl_tasks_cs(p);
	if (!task_on_rq_queued(p)) {
		// Its parameters are refreshed at wake-up.
		add_rq_bw(&p->dl, &rq->dl);
		return;
	}
	if (rq->curr != p) {
		if (p->allowed_cpu_count > 1 && rq->dl.overload_flag)
			deadline_queue_push_tasks(rq);
		if (dl_task(rq->curr))
			wakeup_preempt_dl(rq, p, 0);
		else
			resched_curr(rq);
	} else {
		update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	}
}

static void prio_changed_dl(rq *rq, task_struct *p, int oldprio)
{
	(void)oldprio;
	if (!task_on_rq_queued(p))
		return;
	// The old deadline is not kept, so the change may have made room.
	if (!rq->dl.overload_flag)
		deadline_queue_pull_task(rq);
	if (task_current(rq, p)) {
		if (dl_time_before(rq->dl.earliest_curr, p->dl.deadline))
			resched_curr(rq);
	} else if (!dl_task(rq->curr) || dl_time_before(p->dl.deadline, rq->curr->dl.deadline)) {
		resched_curr(rq);
	}
}

DEFINE_SCHED_CLASS(deadline) = {
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = yield_task_dl,
	.yield_to_task = nullptr,
	.wakeup_preempt = wakeup_preempt_dl,
	.balance = balance_dl,
	.pick_task = pick_task_dl,
	.pick_next_task = nullptr,
	.put_prev_task = put_prev_task_dl,
	.set_next_task = set_next_task_dl,
	.select_task_rq = select_task_rq_dl,
	.migrate_task_rq = migrate_task_rq_dl,
	.task_woken = task_woken_dl,
	.set_cpus_allowed = set_cpus_allowed_dl,
	.rq_online = rq_online_dl,
	.rq_offline = rq_offline_dl,
	.find_lock_rq = find_lock_later_rq,
	.task_tick = task_tick_dl,
	.task_fork = task_fork_dl,
	.task_dead = nullptr,
	.before_switched_to = nullptr,
	.switched_from = switched_from_dl,
	.switched_to = switched_to_dl,
	.reweight_task = nullptr,
	.prio_changed = prio_changed_dl,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_dl,
	.task_change_group = nullptr,
};

// ---- Deadline servers ----

void dl_server_init(dl_entity *dl_se, rq *rq, task_struct *(*pick)(dl_entity *dl_se))
{
	dl_se->server_rq = rq;
	dl_se->server_pick = pick;
}

int dl_server_apply_params(dl_entity *dl_se, u64 runtime, u64 period, bool init)
{
	u64 old_bw = init ? 0 : to_ratio(dl_se->period, dl_se->max_runtime);
	u64 new_bw = to_ratio(period, runtime);
	rq *rq = dl_se->server_rq;
	int cpu = rq->cpu;
	struct dl_bw *dl_b = dl_bw_of(cpu);

	raw_spin_lock(&dl_b->lock);
	int cpus = dl_bw_cpus(cpu);

	if (__dl_overflow(dl_b, SCHED_CAPACITY_SCALE * cpus, old_bw, new_bw)) {
		raw_spin_unlock(&dl_b->lock);
		return -EBUSY;
	}
	if (init) {
		__add_rq_bw(new_bw, &rq->dl);
		__dl_add(dl_b, new_bw, cpus);
	} else {
		__dl_sub(dl_b, dl_se->bandwidth, cpus);
		__dl_add(dl_b, new_bw, cpus);
		dl_rq_change_utilization(rq, dl_se, new_bw);
	}
	dl_se->max_runtime = runtime;
	dl_se->rel_deadline = period;
	dl_se->period = period;
	// A zero deadline: the next start begins a new period.
	dl_se->runtime = 0;
	dl_se->deadline = 0;
	dl_se->bandwidth = to_ratio(dl_se->period, dl_se->max_runtime);
	dl_se->density = to_ratio(dl_se->rel_deadline, dl_se->max_runtime);
	raw_spin_unlock(&dl_b->lock);
	return 0;
}

void sched_init_dl_servers()
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		rq *rq = cpu_rq(cpu);
		dl_entity *dl_se = &rq->fair_server;
		rq_lock_state rf;

		rq_lock_irq(rq, &rf);
		update_rq_clock(rq);
		WARN_ON(dl_se->is_server);
		if (dl_server_apply_params(dl_se, 50 * NSEC_PER_MSEC, NSEC_PER_SEC, true))
			WARN_ON(1);
		dl_se->is_server = 1;
		dl_se->defer = 1;
		WARN_ON(is_dl_boosted(dl_se));
		WARN_ON(dl_time_before(rq_clock(rq), dl_se->deadline));
		if (!dl_se->throttled)
			replenish_dl_new_period(dl_se, rq);
		rq_unlock_irq(rq, &rf);
	}
}

void dl_server_start(dl_entity *dl_se)
{
	if (!dl_se->is_server || dl_se->server_active)
		return;
	rq *rq = dl_se->server_rq;

	if (WARN_ON_ONCE(!cpu_online(rq->cpu)))
		return;
	dl_se->server_active = 1;
	enqueue_dl_entity(dl_se, ENQ_WAKEUP);
	if (!dl_task(rq->curr) || dl_entity_preempt(dl_se, &rq->curr->dl))
		resched_curr(rq);
}

void dl_server_stop(dl_entity *dl_se)
{
	if (!dl_se->is_server || !dl_se->server_active)
		return;
	// Its bandwidth stays active until the zero-lag time.
	__dequeue_dl_entity(dl_se);
	task_non_contending(dl_se);
	hrtimer_try_to_cancel(&dl_se->replenish_timer);
	dl_se->throttled = 0;
	dl_se->server_active = 0;
	dl_se->defer_armed = 0;
}

void dl_server_update(dl_entity *dl_se, s64 delta)
{
	if (dl_se->max_runtime)
		update_curr_dl_se(dl_se->server_rq, dl_se, delta);
}

// Idle time counts as time the fair class did not need.
void dl_server_update_idle_time(rq *rq, task_struct *p)
{
	dl_entity *fs = &rq->fair_server;

	if (!fs->defer || fs->runtime < 0)
		return;
	s64 delta = s64(rq_clock_task(rq) - p->se.exec_start);

	if (delta < 0)
		return;
	fs->runtime -= delta;
	if (fs->runtime < 0) {
		fs->runtime = 0;
		fs->defer_running = 0;
	}
	p->se.exec_start = rq_clock_task(rq);
}

void __dl_server_attach_root(dl_entity *dl_se, rq *rq)
{
	struct dl_bw *dl_b = dl_bw_of(rq->cpu);
	int cpus = dl_bw_cpus(rq->cpu);

	raw_spin_lock(&dl_b->lock);
	if (cpus > 0)
		__dl_add(dl_b, dl_se->bandwidth, cpus);
	raw_spin_unlock(&dl_b->lock);
}
