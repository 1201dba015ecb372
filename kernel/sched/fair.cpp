// The fair class: earliest eligible virtual deadline first over one queue per
// processor. Every queued entity has a virtual run time that advances with its
// run time divided by its weight; an entity whose virtual run time is not beyond
// the queue's weighted average is eligible, and of the eligible ones the one with
// the earliest virtual deadline runs.
//
// The queues are flat: one root queue per run queue, no task groups and no
// bandwidth control. The walks keep their shape (an entity's parent is always
// null), so that groups can be added without turning them inside out.
#include "sched.h"
#include "pelt.h"

#include <vorna/atomic.h>
#include <vorna/bitops.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/rbtree_augmented.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_clock.h>
#include <vorna/softirq.h>
#include <vorna/stop_machine.h>

// Base slice of every entity without a slice of its own, and its value for one
// processor; the first is the second scaled by the processor count.
unsigned int sysctl_sched_base_slice = 700000;
static unsigned int normalized_sysctl_sched_base_slice = 700000;
int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
unsigned int sysctl_sched_migration_cost = 500000;
unsigned int sysctl_sched_nr_migrate = 32;

static constexpr u64 SLICE_MIN_NS = 100000;
static constexpr u64 SLICE_MAX_NS = 100000000;

#define for_each_sched_entity(se) for (; se; se = se->parent)

static inline task_struct *task_of(schedulable_entity *se)
{
	return container_of(se, &task_struct::se);
}

static inline bool entity_is_task(const schedulable_entity *se) { return !se->own_cfs_rq; }
static inline cfs_rq *cfs_rq_of(const schedulable_entity *se) { return se->queue_cfs_rq; }
static inline rq *rq_of(const cfs_rq *q) { return q->owner_rq; }
static inline cfs_rq *task_cfs_rq(task_struct *p) { return p->se.queue_cfs_rq; }

// Virtual times wrap: compare through the signed difference.
static inline bool vruntime_before(u64 a, u64 b) { return s64(a - b) < 0; }
static inline u64 min_vruntime(u64 a, u64 b) { return vruntime_before(b, a) ? b : a; }

static inline bool entity_before(const schedulable_entity *a, const schedulable_entity *b)
{
	return vruntime_before(a->deadline, b->deadline);
}

static inline bool task_has_idle_policy(const task_struct *p) { return p->policy == SCHED_IDLE; }

static inline bool se_is_idle(schedulable_entity *se)
{
	if (entity_is_task(se))
		return task_has_idle_policy(task_of(se));
	return se->own_cfs_rq->idle > 0;
}

static inline bool cfs_rq_is_idle(const cfs_rq *q) { return q->idle > 0; }

// Queue weights change by whole entities; the inverse is recomputed on first use.
static inline void update_load_add(load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->weight_inverse = 0;
}

static inline void update_load_sub(load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->weight_inverse = 0;
}

static inline void update_load_set(load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->weight_inverse = 0;
}

static void update_inv_weight(load_weight *lw)
{
	if (likely(lw->weight_inverse))
		return;
	lw->weight_inverse = lw->weight ? 0xFFFFFFFFu / lw->weight : 0xFFFFFFFFu;
}

// delta * 1024 / weight through the cached inverse: the factor 1024 * inverse
// is narrowed to 32 bits, so that each half of delta multiplies into 64 bits.
u64 virtual_delta(u64 delta, schedulable_entity *se)
{
	if (se->load.weight == NICE_0_LOAD)
		return delta;
	update_inv_weight(&se->load);

	u64 fact = u64(NICE_0_LOAD) * se->load.weight_inverse;
	int shift = 32;
	if (fact >> 32) {
		int bits = int(__fls(u32(fact >> 32))) + 1;

		shift -= bits;
		fact >>= bits;
	}
	u64 res = ((delta & 0xFFFFFFFFu) * fact) >> shift;
	if (delta >> 32)
		res += ((delta >> 32) * fact) << (32 - shift);
	return res;
}

// The weighted average. The queue keeps sum(key * weight) and sum(weight) over
// the entities in the tree, with keys taken against zero_vruntime; the running
// entity is added whenever the average is formed. Products wrap on purpose (the
// reference point follows the average, so the true values stay small).

static inline s64 entity_key(const cfs_rq *q, const schedulable_entity *se)
{
	return s64(se->vruntime - q->zero_vruntime);
}

static inline s64 wrap_mul(s64 a, s64 b) { return s64(u64(a) * u64(b)); }
static inline s64 wrap_add(s64 a, s64 b) { return s64(u64(a) + u64(b)); }
static inline s64 wrap_sub(s64 a, s64 b) { return s64(u64(a) - u64(b)); }

static void avg_vruntime_add(cfs_rq *q, schedulable_entity *se)
{
	u32 w = se->load.weight;

	q->weighted_key_sum = wrap_add(q->weighted_key_sum, wrap_mul(entity_key(q, se), w));
	q->weight_sum += w;
}

static void avg_vruntime_sub(cfs_rq *q, schedulable_entity *se)
{
	u32 w = se->load.weight;

	q->weighted_key_sum = wrap_sub(q->weighted_key_sum, wrap_mul(entity_key(q, se), w));
	q->weight_sum -= w;
}

// The sums with the running entity added while it is queued.
static inline void avg_sums(const cfs_rq *q, s64 *sum, s32 *wsum)
{
	schedulable_entity *curr = q->running_entity;
	s64 s = q->weighted_key_sum;
	s32 w = s32(u32(q->weight_sum));

	if (curr && curr->on_queue) {
		s = wrap_add(s, wrap_mul(entity_key(q, curr), curr->load.weight));
		w = s32(u32(w) + curr->load.weight);
	}
	*sum = s;
	*wsum = w;
}

u64 avg_vruntime(cfs_rq *q)
{
	schedulable_entity *curr = q->running_entity;
	s64 sum;
	s32 w;
	s64 delta;

	avg_sums(q, &sum, &w);
	if (u32(q->weight_sum)) {
		// Rounded toward minus infinity, so that the entity with the
		// smallest virtual time is always eligible.
		if (sum < 0)
			sum = wrap_sub(sum, w - 1);
		delta = sum / w;
	} else {
		delta = curr && curr->on_queue ? entity_key(q, curr) : 0;
	}
	q->weighted_key_sum = wrap_sub(q->weighted_key_sum, wrap_mul(s64(q->weight_sum), delta));
	q->zero_vruntime += u64(delta);
	return q->zero_vruntime;
}

// v is eligible when sum(key * w) >= (v - zero) * sum(w): exact, no division.
static bool vruntime_eligible(cfs_rq *q, u64 v)
{
	s64 sum;
	s32 w;

	avg_sums(q, &sum, &w);
	return sum >= wrap_mul(s64(v - q->zero_vruntime), w);
}

bool entity_eligible(cfs_rq *q, schedulable_entity *se)
{
	return vruntime_eligible(q, se->vruntime);
}

static inline schedulable_entity *__node_2_se(rb_node *node)
{
	return container_of(node, &schedulable_entity::tree_node);
}

static schedulable_entity *__pick_root_entity(cfs_rq *q)
{
	rb_node *root = q->timeline.root.node;

	return root ? __node_2_se(root) : nullptr;
}

static schedulable_entity *__pick_first_entity(cfs_rq *q)
{
	rb_node *left = rb_first_cached(&q->timeline);

	return left ? __node_2_se(left) : nullptr;
}

static u64 queue_min_slice(cfs_rq *q)
{
	schedulable_entity *root = __pick_root_entity(q);
	schedulable_entity *curr = q->running_entity;
	u64 slice = ~0ull;

	if (curr && curr->on_queue)
		slice = curr->slice;
	if (root)
		slice = min(slice, root->subtree_min_slice);
	return slice;
}

static u64 queue_max_slice(cfs_rq *q)
{
	schedulable_entity *root = __pick_root_entity(q);
	schedulable_entity *curr = q->running_entity;
	u64 slice = 0;

	if (curr && curr->on_queue)
		slice = curr->slice;
	if (root)
		slice = max(slice, root->subtree_max_slice);
	return slice;
}

// The lag V - vruntime, bounded by what one request plus a tick can earn.
static s64 entity_lag(cfs_rq *q, schedulable_entity *se, u64 avruntime)
{
	s64 limit = s64(virtual_delta(queue_max_slice(q) + TICK_NSEC, se));
	s64 vlag = s64(avruntime - se->vruntime);

	if (vlag > limit)
		vlag = limit;
	if (vlag < -limit)
		vlag = -limit;
	return vlag;
}

static void update_entity_lag(cfs_rq *q, schedulable_entity *se)
{
	WARN_ON_ONCE(!se->on_queue);
	se->saved_lag = entity_lag(q, se, avg_vruntime(q));
}

// Subtree summaries of the timeline: the smallest virtual time (for the
// eligible search) and the smallest and largest slice (for the queue's bounds).

static inline void summary_take(schedulable_entity *se, rb_node *node)
{
	if (!node)
		return;
	schedulable_entity *c = __node_2_se(node);

	if (vruntime_before(c->subtree_min_vruntime, se->subtree_min_vruntime))
		se->subtree_min_vruntime = c->subtree_min_vruntime;
	se->subtree_min_slice = min(se->subtree_min_slice, c->subtree_min_slice);
	se->subtree_max_slice = max(se->subtree_max_slice, c->subtree_max_slice);
}

// Recomputes se's summaries; true when they did not change.
static bool summary_update(schedulable_entity *se)
{
	u64 old_v = se->subtree_min_vruntime;
	u64 old_min = se->subtree_min_slice, old_max = se->subtree_max_slice;

	se->subtree_min_vruntime = se->vruntime;
	se->subtree_min_slice = se->subtree_max_slice = se->slice;
	summary_take(se, se->tree_node.right);
	summary_take(se, se->tree_node.left);
	return se->subtree_min_vruntime == old_v && se->subtree_min_slice == old_min &&
	       se->subtree_max_slice == old_max;
}

static void summary_propagate(rb_node *node, rb_node *stop)
{
	while (node != stop) {
		if (summary_update(__node_2_se(node)))
			break;
		node = rb_parent(node);
	}
}

static void summary_copy(rb_node *old_node, rb_node *new_node)
{
	schedulable_entity *o = __node_2_se(old_node), *n = __node_2_se(new_node);

	n->subtree_min_vruntime = o->subtree_min_vruntime;
	n->subtree_min_slice = o->subtree_min_slice;
	n->subtree_max_slice = o->subtree_max_slice;
}

static void min_vruntime_cb_rotate(rb_node *old_node, rb_node *new_node)
{
	summary_copy(old_node, new_node);
	summary_update(__node_2_se(old_node));
}

static const rb_augment_callbacks min_vruntime_cb = {
	summary_propagate, summary_copy, min_vruntime_cb_rotate,
};

void __enqueue_entity(cfs_rq *q, schedulable_entity *se)
{
	rb_node **link = &q->timeline.root.node;
	rb_node *parent = nullptr;
	bool leftmost = true;

	avg_vruntime_add(q, se);
	se->subtree_min_vruntime = se->vruntime;
	se->subtree_min_slice = se->subtree_max_slice = se->slice;
	// Equal deadlines go right: they keep their insertion order.
	while (*link) {
		parent = *link;
		if (entity_before(se, __node_2_se(parent))) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	rb_link_node(&se->tree_node, parent, link);
	summary_propagate(parent, nullptr);
	if (leftmost)
		q->timeline.leftmost = &se->tree_node;
	rb_insert_augmented(&se->tree_node, &q->timeline.root, &min_vruntime_cb);
}

void __dequeue_entity(cfs_rq *q, schedulable_entity *se)
{
	if (q->timeline.leftmost == &se->tree_node)
		q->timeline.leftmost = rb_next(&se->tree_node);
	rb_erase_augmented(&se->tree_node, &q->timeline.root, &min_vruntime_cb);
	avg_vruntime_sub(q, se);
}

static void place_entity(cfs_rq *q, schedulable_entity *se, int flags)
{
	u64 vruntime = avg_vruntime(q);
	s64 lag = 0;

	if (!se->slice_custom)
		se->slice = sysctl_sched_base_slice;
	u64 vslice = virtual_delta(se->slice, se);

	if (sched_feat(PLACE_LAG) && q->nr_queued && se->saved_lag) {
		schedulable_entity *curr = q->running_entity;
		u32 load = u32(q->weight_sum);

		if (curr && curr->on_queue)
			load += curr->load.weight;
		// Joining moves the average toward se: inflate the lag so that it
		// is what se saved once se counts in the average.
		lag = wrap_mul(se->saved_lag, s64(load) + se->load.weight);
		if (WARN_ON_ONCE(!load))
			load = 1;
		lag /= s64(load);
	}
	se->vruntime = vruntime - u64(lag);

	if (sched_feat(PLACE_REL_DEADLINE) && se->deadline_relative) {
		se->deadline += se->vruntime;
		se->deadline_relative = 0;
		return;
	}
	// A new task starts with half a request, so that it is picked sooner.
	if (sched_feat(PLACE_DEADLINE_INITIAL) && (flags & ENQ_INITIAL))
		vslice /= 2;
	se->deadline = se->vruntime + vslice;
}

static bool update_deadline(cfs_rq *q, schedulable_entity *se)
{
	if (vruntime_before(se->vruntime, se->deadline))
		return false;
	if (!se->slice_custom)
		se->slice = sysctl_sched_base_slice;
	se->deadline = se->vruntime + virtual_delta(se->slice, se);
	avg_vruntime(q);
	return true;
}

// Slice protection: the running entity is not taken off by a pick before its
// virtual time reaches protect_until.

static void set_protect_slice(cfs_rq *q, schedulable_entity *se)
{
	u64 slice = sched_feat(RUN_TO_PARITY) ? queue_min_slice(q)
					      : normalized_sysctl_sched_base_slice;
	u64 vprot = se->deadline;

	if (slice < se->slice)
		vprot = min_vruntime(vprot, se->vruntime + virtual_delta(slice, se));
	se->protect_until = vprot;
}

static void update_protect_slice(cfs_rq *q, schedulable_entity *se)
{
	u64 vprot = se->vruntime + virtual_delta(queue_min_slice(q), se);

	se->protect_until = min_vruntime(se->protect_until, vprot);
}

bool slice_protected(schedulable_entity *se)
{
	return vruntime_before(se->vruntime, se->protect_until);
}

static void cancel_protect_slice(schedulable_entity *se)
{
	if (slice_protected(se))
		se->protect_until = se->vruntime;
}

static schedulable_entity *pick_eevdf(cfs_rq *q, bool protect)
{
	schedulable_entity *first = __pick_first_entity(q);
	schedulable_entity *curr = q->running_entity;
	schedulable_entity *best = nullptr;

	// One entity: no eligibility test needed.
	if (q->nr_queued == 1)
		return curr && curr->on_queue ? curr : first;

	if (sched_feat(PICK_BUDDY) && q->next_buddy && entity_eligible(q, q->next_buddy)) {
		WARN_ON_ONCE(q->next_buddy->delayed);
		return q->next_buddy;
	}

	if (curr && (!curr->on_queue || !entity_eligible(q, curr)))
		curr = nullptr;
	if (curr && protect && slice_protected(curr))
		return curr;

	if (first && entity_eligible(q, first)) {
		best = first;
	} else {
		// The leftmost eligible entity: go left while the left subtree
		// holds an eligible virtual time.
		rb_node *node = q->timeline.root.node;

		while (node) {
			rb_node *left = node->left;
			schedulable_entity *se;

			if (left && vruntime_eligible(q, __node_2_se(left)->subtree_min_vruntime)) {
				node = left;
				continue;
			}
			se = __node_2_se(node);
			if (entity_eligible(q, se)) {
				best = se;
				break;
			}
			node = node->right;
		}
	}

	if (!best || (curr && entity_before(curr, best)))
		return curr;
	return best;
}

// Charging run time.

static void __clear_buddies_next(schedulable_entity *se)
{
	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);

		if (q->next_buddy != se)
			break;
		q->next_buddy = nullptr;
	}
}

static void clear_buddies(cfs_rq *q, schedulable_entity *se)
{
	if (q->next_buddy == se)
		__clear_buddies_next(se);
}

static s64 update_se(rq *rq, schedulable_entity *se)
{
	u64 now = rq_clock_task(rq);
	s64 delta = s64(now - se->exec_start);

	if (delta <= 0)
		return delta;
	se->exec_start = now;
	if (entity_is_task(se)) {
		task_struct *running = rq->curr;

		running->se.exec_start = now;
		running->se.sum_exec_runtime += u64(delta);
	} else {
		se->sum_exec_runtime += u64(delta);
	}
	return delta;
}

static void update_curr(cfs_rq *q)
{
	schedulable_entity *curr = q->running_entity;

	if (unlikely(!curr))
		return;
	s64 delta = update_se(rq_of(q), curr);
	if (delta <= 0)
		return;
	curr->vruntime += virtual_delta(u64(delta), curr);
	bool resched = update_deadline(q, curr);

	// Fair run time, with or without the server's help, uses its budget.
	if (entity_is_task(curr) && rq_of(q)->fair_server.server_active)
		dl_server_update(&rq_of(q)->fair_server, delta);

	if (q->nr_queued == 1)
		return;
	if (resched || !slice_protected(curr)) {
		resched_curr_lazy(rq_of(q));
		clear_buddies(q, curr);
	}
}

static void update_curr_fair(rq *rq)
{
	update_curr(task_cfs_rq(rq->curr));
}

s64 update_curr_common(rq *rq)
{
	return update_se(rq, &rq->curr->se);
}

// A weight change keeps the entity's lag, relative deadline and remaining
// protection in real time: their virtual values scale by old / new weight.
static void reweight_entity(cfs_rq *q, schedulable_entity *se, unsigned long weight)
{
	bool curr = q->running_entity == se;
	bool protect = false;
	u64 avruntime = 0;

	if (se->on_queue) {
		update_curr(q);
		avruntime = avg_vruntime(q);
		se->saved_lag = entity_lag(q, se, avruntime);
		se->deadline -= avruntime;
		se->deadline_relative = 1;
		if (curr && slice_protected(se)) {
			se->protect_until -= avruntime;
			protect = true;
		}
		q->nr_queued--;
		if (!curr)
			__dequeue_entity(q, se);
		update_load_sub(&q->load, se->load.weight);
	}
	// Only an attached entity's load is in the queue's record.
	bool attached = se->avg.last_update_time;
	if (attached)
		dequeue_load_avg(q, se);

	s64 w0 = se->load.weight;
	se->saved_lag = wrap_mul(se->saved_lag, w0) / s64(weight);
	if (se->deadline_relative)
		se->deadline = u64(wrap_mul(s64(se->deadline), w0) / s64(weight));
	if (protect)
		se->protect_until = u64(wrap_mul(s64(se->protect_until), w0) / s64(weight));
	update_load_set(&se->load, weight);
	reweight_load_avg(se);
	if (attached)
		enqueue_load_avg(q, se);

	if (se->on_queue) {
		if (protect)
			se->protect_until += avruntime;
		se->vruntime = avruntime - u64(se->saved_lag);
		se->deadline += avruntime;
		se->deadline_relative = 0;
		update_load_add(&q->load, se->load.weight);
		if (!curr)
			__enqueue_entity(q, se);
		q->nr_queued++;
	}
}

void reweight_task_fair(rq *rq, task_struct *p, const load_weight *lw)
{
	schedulable_entity *se = &p->se;

	reweight_entity(cfs_rq_of(se), se, lw->weight);
	se->load.weight_inverse = lw->weight_inverse;
}

static unsigned int get_rr_interval_fair(rq *rq, task_struct *p)
{
	if (!rq->fair_rq.load.weight)
		return 0;
	return u32(p->se.slice) / u32(TICK_NSEC);
}

// The base slice grows with the number of processors: logarithmically by
// default, at most for eight.
static unsigned int sched_tunable_factor(unsigned int cpus)
{
	cpus = min(cpus, 8u);
	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		return 1;
	case SCHED_TUNABLESCALING_LINEAR:
		return cpus;
	default:
		return 1 + __fls(cpus);
	}
}

static void update_sysctl()
{
	sysctl_sched_base_slice = sched_tunable_factor(num_online_cpus()) *
				  normalized_sysctl_sched_base_slice;
}

void sched_init_granularity()
{
	update_sysctl();
}

// Nice value and requested slice of a scheduling-attribute record.
void __setparam_fair(task_struct *p, const sched_attributes *attr)
{
	schedulable_entity *se = &p->se;

	p->nice_prio = NICE_TO_PRIO(attr->nice);
	if (attr->runtime) {
		se->slice_custom = 1;
		se->slice = clamp(attr->runtime, SLICE_MIN_NS, SLICE_MAX_NS);
	} else {
		se->slice_custom = 0;
		se->slice = sysctl_sched_base_slice;
	}
}

int sched_update_scaling()
{
	normalized_sysctl_sched_base_slice = sysctl_sched_base_slice /
					     sched_tunable_factor(num_online_cpus());
	return 0;
}

// The high-resolution end-of-slice tick.
static bool hrtick_enabled_fair(rq *rq) { return sched_feat(HRTICK) && hrtick_enabled(rq); }

static void hrtick_start_fair(rq *rq, task_struct *p)
{
	schedulable_entity *se = &p->se;

	WARN_ON_ONCE(task_rq(p) != rq);
	if (rq->fair_rq.h_nr_queued <= 1)
		return;
	s64 delta = s64(se->slice) - s64(se->sum_exec_runtime - se->sum_exec_at_pick);
	if (delta < 0) {
		if (task_current(rq, p))
			resched_curr(rq);
		return;
	}
	hrtick_start(rq, max(delta, s64(10000)));
}

static void hrtick_update(rq *rq)
{
	task_struct *curr = rq->curr;

	if (!hrtick_enabled_fair(rq) || curr->class_ops != &fair_class_table)
		return;
	hrtick_start_fair(rq, curr);
}

// The entity and its ancestors are preferred at the next pick when eligible.
static void set_next_buddy(schedulable_entity *se)
{
	for_each_sched_entity(se) {
		if (WARN_ON_ONCE(!se->on_queue))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next_buddy = se;
	}
}

// Enqueue, dequeue and delayed dequeue.
//
// A task that goes to sleep while it is not eligible (it received more than its
// share) stays queued as delayed until a pick selects it or it wakes: sleeping
// briefly must not shed negative lag.

static void account_entity_enqueue(cfs_rq *q, schedulable_entity *se)
{
	update_load_add(&q->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->task_link, &rq_of(q)->fair_tasks);
	q->nr_queued++;
}

static void account_entity_dequeue(cfs_rq *q, schedulable_entity *se)
{
	update_load_sub(&q->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->task_link);
	q->nr_queued--;
}

// A group entity's copy of its queue's runnable count.
static inline void se_update_runnable(schedulable_entity *se)
{
	if (!entity_is_task(se))
		se->own_runnable = se->own_cfs_rq->h_nr_runnable;
}

// h_nr_runnable of every queue from se's up to the root.
static void add_runnable_upward(schedulable_entity *se, int n)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->h_nr_runnable += n;
}

static void enqueue_entity(cfs_rq *q, schedulable_entity *se, int flags)
{
	bool curr = q->running_entity == se;

	// The running entity is placed before its time is charged, so that the
	// charge lands on its new virtual time.
	if (curr)
		place_entity(q, se, flags);
	update_curr(q);
	update_load_avg(q, se, UPDATE_TG | DO_ATTACH);
	se_update_runnable(se);
	if (!curr)
		place_entity(q, se, flags);
	account_entity_enqueue(q, se);
	// Moved from another processor: no longer cache-hot.
	if (flags & ENQ_MIGRATED)
		se->exec_start = 0;
	if (!curr)
		__enqueue_entity(q, se);
	se->on_queue = 1;
}

static void requeue_delayed_entity(schedulable_entity *se)
{
	cfs_rq *q = cfs_rq_of(se);

	WARN_ON_ONCE(!se->delayed);
	WARN_ON_ONCE(!se->on_queue);

	// Positive lag would be kept across the sleep: restart at the average.
	if (sched_feat(DELAY_ZERO)) {
		update_entity_lag(q, se);
		if (se->saved_lag > 0) {
			q->nr_queued--;
			if (se != q->running_entity)
				__dequeue_entity(q, se);
			se->saved_lag = 0;
			place_entity(q, se, 0);
			if (se != q->running_entity)
				__enqueue_entity(q, se);
			q->nr_queued++;
		}
	}
	update_load_avg(q, se, 0);
	se->delayed = 0;
	if (entity_is_task(se))
		add_runnable_upward(se, 1);
}

void enqueue_task_fair(rq *rq, task_struct *p, int flags)
{
	schedulable_entity *se = &p->se;
	int h_idle = task_has_idle_policy(p);
	int h_runnable = !(flags & ENQ_WAKEUP) && se->delayed ? 0 : 1;
	u64 slice = 0;

	if (flags & ENQ_DELAYED) {
		requeue_delayed_entity(se);
		return;
	}
	bool was_empty = !rq->fair_rq.h_nr_queued;

	for_each_sched_entity(se) {
		if (se->on_queue) {
			if (se->delayed)
				requeue_delayed_entity(se);
			break;
		}
		cfs_rq *q = cfs_rq_of(se);

		// A group entity takes the smallest slice of the queue below it.
		if (slice) {
			se->slice = slice;
			se->slice_custom = 1;
		}
		enqueue_entity(q, se, flags);
		slice = queue_min_slice(q);
		q->h_nr_runnable += h_runnable;
		q->h_nr_queued++;
		q->h_nr_idle += h_idle;
		if (cfs_rq_is_idle(q))
			h_idle = 1;
		flags = ENQ_WAKEUP;
	}
	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);

		update_load_avg(q, se, UPDATE_TG);
		se_update_runnable(se);
		se->slice = slice;
		if (se != q->running_entity)
			summary_propagate(&se->tree_node, nullptr);
		slice = queue_min_slice(q);
		q->h_nr_runnable += h_runnable;
		q->h_nr_queued++;
		q->h_nr_idle += h_idle;
		if (cfs_rq_is_idle(q))
			h_idle = 1;
	}
	// The first fair task after idle time: the fair server learns of it.
	if (was_empty && rq->fair_rq.h_nr_queued) {
		if (!rq->nr_running)
			dl_server_update_idle_time(rq, rq->curr);
		dl_server_start(&rq->fair_server);
	}
	add_nr_running(rq, 1);
	hrtick_update(rq);
}

// One level of a dequeue; false when the entity stays queued as delayed.
static bool dequeue_entity(cfs_rq *q, schedulable_entity *se, int flags)
{
	update_curr(q);
	clear_buddies(q, se);

	if (flags & DEQ_DELAYED) {
		WARN_ON_ONCE(!se->delayed);
	} else {
		bool delay = (flags & DEQ_SLEEP) && !(flags & (DEQ_SPECIAL | DEQ_THROTTLE));

		WARN_ON_ONCE(delay && se->delayed);
		if (sched_feat(DELAY_DEQUEUE) && delay && !entity_eligible(q, se)) {
			update_load_avg(q, se, 0);
			se->delayed = 1;
			if (entity_is_task(se))
				add_runnable_upward(se, -1);
			return false;
		}
	}

	int action = UPDATE_TG;
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)))
		action |= DO_DETACH;
	update_load_avg(q, se, action);
	se_update_runnable(se);
	update_entity_lag(q, se);
	// Leaving for a moment (a change of attributes): keep what is left of
	// the request.
	if (sched_feat(PLACE_REL_DEADLINE) && !(flags & DEQ_SLEEP)) {
		se->deadline -= se->vruntime;
		se->deadline_relative = 1;
	}
	if (se != q->running_entity)
		__dequeue_entity(q, se);
	se->on_queue = 0;
	account_entity_dequeue(q, se);

	if (flags & DEQ_DELAYED) {
		se->delayed = 0;
		if (entity_is_task(se))
			add_runnable_upward(se, 1);
		if (sched_feat(DELAY_ZERO) && se->saved_lag > 0)
			se->saved_lag = 0;
	}
	return true;
}

int dequeue_entities(rq *rq, schedulable_entity *se, int flags)
{
	bool was_idle = rq->nr_running && rq->nr_running == rq->fair_rq.h_nr_idle;
	bool task_sleep = flags & DEQ_SLEEP;
	bool task_delayed = flags & DEQ_DELAYED;
	task_struct *p = nullptr;
	int h_idle = 0, h_queued = 0, h_runnable = 0;
	u64 slice = 0;

	if (entity_is_task(se)) {
		p = task_of(se);
		h_queued = 1;
		h_idle = task_has_idle_policy(p);
		h_runnable = task_sleep || task_delayed || !se->delayed ? 1 : 0;
	}

	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);

		if (!dequeue_entity(q, se, flags)) {
			if (p && &p->se == se)
				return -1;
			slice = queue_min_slice(q);
			break;
		}
		q->h_nr_runnable -= h_runnable;
		q->h_nr_queued -= h_queued;
		q->h_nr_idle -= h_idle;
		if (cfs_rq_is_idle(q))
			h_idle = h_queued;

		// The queue keeps other entities: the levels above only update.
		if (q->load.weight) {
			slice = queue_min_slice(q);
			se = se->parent;
			if (task_sleep && se)
				set_next_buddy(se);
			break;
		}
		flags |= DEQ_SLEEP;
		flags &= ~(DEQ_DELAYED | DEQ_SPECIAL);
	}
	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);

		update_load_avg(q, se, UPDATE_TG);
		se_update_runnable(se);
		se->slice = slice;
		if (se != q->running_entity)
			summary_propagate(&se->tree_node, nullptr);
		slice = queue_min_slice(q);
		q->h_nr_runnable -= h_runnable;
		q->h_nr_queued -= h_queued;
		q->h_nr_idle -= h_idle;
		if (cfs_rq_is_idle(q))
			h_idle = h_queued;
	}

	sub_nr_running(rq, h_queued);

	// Only idle-policy work is left: balance at once.
	if (!was_idle && rq->nr_running && rq->nr_running == rq->fair_rq.h_nr_idle)
		rq->next_balance = jiffies;

	if (p && task_delayed) {
		WARN_ON_ONCE(!task_sleep);
		WARN_ON_ONCE(p->queued_state != ON_RQ_QUEUED);
		hrtick_update(rq);
		// The block that the scheduling path deferred completes here.
		if (p->counted_in_load)
			rq->nr_uninterruptible++;
		if (p->waiting_for_io)
			atomic_inc(&rq->nr_iowait);
		// Last write: from here a waker on another processor may take p.
		__atomic_store_n(&p->queued_state, 0, __ATOMIC_RELEASE);
	}
	return 1;
}

bool dequeue_task_fair(rq *rq, task_struct *p, int flags)
{
	if (dequeue_entities(rq, &p->se, flags) < 0)
		return false;
	hrtick_update(rq);
	return true;
}

// Picking, preemption, the tick and the remaining class hooks.

static void set_next_entity(cfs_rq *q, schedulable_entity *se, bool first)
{
	clear_buddies(q, se);
	if (se->on_queue) {
		__dequeue_entity(q, se);
		update_load_avg(q, se, UPDATE_TG);
		if (first)
			set_protect_slice(q, se);
	}
	se->exec_start = rq_clock_task(rq_of(q));
	WARN_ON_ONCE(q->running_entity);
	q->running_entity = se;
	se->sum_exec_at_pick = se->sum_exec_runtime;
}

static void put_prev_entity(cfs_rq *q, schedulable_entity *prev)
{
	if (prev->on_queue) {
		update_curr(q);
		__enqueue_entity(q, prev);
		update_load_avg(q, prev, 0);
	}
	WARN_ON_ONCE(q->running_entity != prev);
	q->running_entity = nullptr;
}

task_struct *pick_task_fair(rq *rq)
{
	for (;;) {
		cfs_rq *q = &rq->fair_rq;
		schedulable_entity *se;

		if (!q->nr_queued)
			return nullptr;
		do {
			if (q->running_entity && q->running_entity->on_queue)
				update_curr(q);
			se = pick_eevdf(q, true);
			if (se->delayed)
				break;
			q = se->own_cfs_rq;
		} while (q);
		if (!se->delayed)
			return task_of(se);
		// A delayed sleeper leaves when it is picked; pick again.
		dequeue_entities(rq, se, DEQ_SLEEP | DEQ_DELAYED);
	}
}

void set_next_task_fair(rq *rq, task_struct *p, bool first)
{
	schedulable_entity *se = &p->se;

	for_each_sched_entity(se)
		set_next_entity(cfs_rq_of(se), se, first);
	se = &p->se;
	if (p->queued_state == ON_RQ_QUEUED)
		list_move(&se->task_link, &rq->fair_tasks);
	if (!first)
		return;
	WARN_ON_ONCE(se->delayed);
	if (hrtick_enabled_fair(rq))
		hrtick_start_fair(rq, p);
}

void put_prev_task_fair(rq *rq, task_struct *prev, task_struct *next)
{
	schedulable_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

// The server that picked prev hands over to p.
static inline void hand_over_server(rq *rq, task_struct *prev, task_struct *p)
{
	prev->dl_server = nullptr;
	p->dl_server = rq->dl_server;
	rq->dl_server = nullptr;
}

task_struct *pick_next_task_fair(rq *rq, task_struct *prev, rq_lock_state *rf)
{
	task_struct *p;

again:
	p = pick_task_fair(rq);
	if (!p) {
		if (!rf)
			return nullptr;
		int n = sched_balance_newidle(rq, rf);

		if (n < 0)
			return RETRY_TASK;
		if (!n)
			return nullptr;
		// The lock was dropped: everything is read again.
		prev = rq->curr;
		goto again;
	}

	if (prev->class_ops != &fair_class_table) {
		hand_over_server(rq, prev, p);
		WARN_ON_ONCE(rq->curr != prev);
		if (prev != p) {
			prev->class_ops->put_prev_task(rq, prev, p);
			set_next_task_fair(rq, p, true);
		}
		return p;
	}

	hand_over_server(rq, prev, p);
	if (prev == p)
		return p;

	// Only the levels that differ between prev and p are touched.
	schedulable_entity *se = &p->se, *pse = &prev->se;
	while (cfs_rq_of(se) != cfs_rq_of(pse)) {
		int se_depth = se->depth, pse_depth = pse->depth;

		if (se_depth <= pse_depth) {
			put_prev_entity(cfs_rq_of(pse), pse);
			pse = pse->parent;
		}
		if (se_depth >= pse_depth) {
			set_next_entity(cfs_rq_of(se), se, true);
			se = se->parent;
		}
	}
	put_prev_entity(cfs_rq_of(pse), pse);
	set_next_entity(cfs_rq_of(se), se, true);

	se = &p->se;
	if (p->queued_state == ON_RQ_QUEUED)
		list_move(&se->task_link, &rq->fair_tasks);
	WARN_ON_ONCE(se->delayed);
	if (hrtick_enabled_fair(rq))
		hrtick_start_fair(rq, p);
	return p;
}

static task_struct *__pick_next_task_fair(rq *rq, task_struct *prev)
{
	return pick_next_task_fair(rq, prev, nullptr);
}

void check_preempt_wakeup_fair(rq *rq, task_struct *p, int wake_flags)
{
	task_struct *curr = rq->curr;
	schedulable_entity *se = &curr->se, *pse = &p->se;
	bool short_action = false;

	if (unlikely(se == pse))
		return;
	if (test_tsk_need_resched(curr))
		return;
	if (!sched_feat(WAKEUP_PREEMPTION))
		return;

	// Bring both to one queue.
	while (se->depth > pse->depth)
		se = se->parent;
	while (pse->depth > se->depth)
		pse = pse->parent;
	while (se && pse && cfs_rq_of(se) != cfs_rq_of(pse)) {
		se = se->parent;
		pse = pse->parent;
	}
	if (WARN_ON_ONCE(!pse))
		return;

	bool cse_is_idle = se_is_idle(se), pse_is_idle = se_is_idle(pse);

	// Normal work always preempts idle-policy work, protection or not.
	if (cse_is_idle && !pse_is_idle) {
		short_action = true;
		goto preempt;
	}
	if (cse_is_idle != pse_is_idle)
		return;
	// Batch and idle-policy tasks never preempt.
	if (p->policy != SCHED_NORMAL)
		return;

	{
		cfs_rq *q = cfs_rq_of(se);

		update_curr(q);
		// A shorter request may cut the running one's protection short.
		if (sched_feat(PREEMPT_SHORT) && pse->slice < se->slice) {
			short_action = true;
		} else if ((wake_flags & WAKE_FORK) || pse->delayed) {
			return;
		}

		schedulable_entity *pick;
		do {
			pick = pick_eevdf(q, !short_action);
			if (pick && pick->delayed) {
				dequeue_entities(rq, pick, DEQ_SLEEP | DEQ_DELAYED);
				pick = nullptr;
			}
			if (pick == pse)
				goto preempt;
		} while (!pick && q->nr_queued);

		if (sched_feat(RUN_TO_PARITY))
			update_protect_slice(q, se);
		return;
	}

preempt:
	if (short_action)
		cancel_protect_slice(se);
	resched_curr_lazy(rq);
}

void yield_task_fair(rq *rq)
{
	task_struct *curr = rq->curr;
	cfs_rq *q = task_cfs_rq(curr);
	schedulable_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(q, se);
	update_rq_clock(rq);
	update_curr(q);
	// This pass's schedule need not read the clock again.
	rq_clock_skip_update(rq);
	// An eligible task gives up the rest of its request; an ineligible one
	// keeps its place.
	if (entity_eligible(q, se)) {
		se->vruntime = se->deadline;
		update_deadline(q, se);
	}
}

static bool yield_to_task_fair(rq *rq, task_struct *p)
{
	schedulable_entity *se = &p->se;

	if (!se->on_queue)
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

void task_tick_fair(rq *rq, task_struct *curr, int queued)
{
	schedulable_entity *se = &curr->se;

	for_each_sched_entity(se) {
		update_curr(cfs_rq_of(se));
		update_load_avg(cfs_rq_of(se), se, UPDATE_TG);
	}
	// The tick came from the end-of-slice timer.
	if (queued)
		resched_curr_lazy(rq);
}

void task_dead_fair(task_struct *p)
{
	schedulable_entity *se = &p->se;

	if (se->delayed) {
		rq_lock_state rf;
		rq *rq = task_rq_lock(p, &rf);

		if (se->delayed) {
			update_rq_clock(rq);
			dequeue_entities(rq, se, DEQ_SLEEP | DEQ_DELAYED);
		}
		task_rq_unlock(rq, p, &rf);
	}
	remove_entity_load_avg(se);
}

static void switched_from_fair(rq *rq, task_struct *p)
{
	detach_entity_cfs_rq(&p->se);
}

static void switched_to_fair(rq *rq, task_struct *p)
{
	WARN_ON_ONCE(p->se.delayed);
	attach_entity_cfs_rq(&p->se);
	if (p->queued_state != ON_RQ_QUEUED)
		return;
	if (task_current(rq, p))
		resched_curr(rq);
	else
		wakeup_preempt(rq, p, 0);
}

void prio_changed_fair(rq *rq, task_struct *p, int oldprio)
{
	if (p->queued_state != ON_RQ_QUEUED)
		return;
	if (rq->fair_rq.nr_queued == 1)
		return;
	// Less urgent now: give way; otherwise see whether it should run.
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		wakeup_preempt(rq, p, 0);
	}
}

// Load balancing between processors.
//
// Each processor pulls fair tasks from busier processors of its domains: the
// tick raises the scheduler soft interrupt when the next balance is due, and
// the soft interrupt runs one pass per domain whose interval has expired. A
// pass gathers statistics of the domain's groups, picks the busiest group and
// the amount to move, detaches tasks from the busiest run queue under its lock
// and attaches them locally under the local lock (never both at once). When
// nothing could be pulled, the busiest processor's stopper pushes its running
// task over (active balancing).

unsigned long max_balance_interval = HZ / 10;

// Passes over domains with SD_SERIALIZE run one at a time.
static atomic_t serialize_balance_busy = ATOMIC_INIT(0);

// Candidate processors of a pass, and the search for the processor that balances.
static DEFINE_PER_CPU(cpumask, load_balance_mask);
static DEFINE_PER_CPU(cpumask, should_we_balance_tmpmask);

static constexpr unsigned int LOCK_BREAK_TASKS = 32;
static constexpr unsigned int MAX_PINNED_INTERVAL = 512;	// ms

void update_max_interval()
{
	max_balance_interval = HZ * num_online_cpus() / 10;
}

// a is more than about 5% above b.
static inline bool capacity_greater(unsigned long a, unsigned long b) { return a * 1024 > b * 1078; }

static inline unsigned long capacity_of(int cpu) { return READ_ONCE(cpu_rq(cpu)->cpu_capacity); }

// Real-time and deadline work took a share of the processor that matters to
// the domain.
static inline bool reduced_capacity(const rq *rq, const sched_domain *sd)
{
	return rq->cpu_capacity * sd->imbalance_pct < SCHED_CAPACITY_SCALE * 100;
}

static inline unsigned long cpu_load(const rq *rq) { return READ_ONCE(rq->fair_rq.avg.load_avg); }
static inline unsigned long cpu_runnable(const rq *rq) { return READ_ONCE(rq->fair_rq.avg.runnable_avg); }

// Lower processor numbers are preferred where packing asks for it.
static inline int arch_asym_cpu_priority(int cpu) { return -cpu; }
static inline bool sched_asym_prefer(int a, int b)
{
	return arch_asym_cpu_priority(a) > arch_asym_cpu_priority(b);
}

// Only idle-policy tasks are runnable.
static inline bool runs_only_idle_policy(const rq *rq)
{
	u32 nr = READ_ONCE(rq->nr_running);

	return nr && nr == READ_ONCE(rq->fair_rq.h_nr_idle);
}

static inline bool group_is_smt(const sched_group *sg) { return sg && (sg->flags & SD_SHARE_CPUCAPACITY); }

// Group capacity: what real-time and deadline work leave of each processor.

static void update_cpu_capacity(sched_domain *sd, int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long used = READ_ONCE(rq->rt_load_signal.util_avg) + READ_ONCE(rq->dl_load_signal.util_avg);
	// Never 0: capacities divide.
	unsigned long capacity = used >= SCHED_CAPACITY_SCALE ? 1 : SCHED_CAPACITY_SCALE - used;
	group_capacity *sgc = sd->groups->capacity;

	WRITE_ONCE(rq->cpu_capacity, capacity);
	sgc->capacity = capacity;
	sgc->least_capacity = capacity;
	sgc->most_capacity = capacity;
}

void update_group_capacity(sched_domain *sd, int cpu)
{
	sched_domain *child = sd->child;
	sched_group *sdg = sd->groups;
	unsigned long interval = clamp(msecs_to_jiffies(sd->balance_period), 1ul, max_balance_interval);

	sdg->capacity->next_update = jiffies + interval;
	if (!child) {
		update_cpu_capacity(sd, cpu);
		return;
	}

	unsigned long capacity = 0, least = ~0ul, most = 0;

	if (child->flags & SD_NUMA) {
		unsigned int i;

		for_each_cpu(i, sched_group_span(sdg)) {
			unsigned long c = capacity_of(int(i));

			capacity += c;
			least = min(least, c);
			most = max(most, c);
		}
	} else {
		sched_group *group = child->groups;

		do {
			group_capacity *sgc = group->capacity;

			capacity += sgc->capacity;
			least = min(least, sgc->least_capacity);
			most = max(most, sgc->most_capacity);
			group = group->next;
		} while (group != child->groups);
	}
	sdg->capacity->capacity = capacity;
	sdg->capacity->least_capacity = least;
	sdg->capacity->most_capacity = most;
}

// Statistics and classification.

static bool group_is_overloaded(unsigned int pct, const group_lb_stats *sgs)
{
	if (sgs->nr_running <= sgs->cpu_count)
		return false;
	return sgs->capacity * 100 < sgs->util * pct || sgs->capacity * pct < sgs->runnable * 100;
}

static bool group_has_capacity(unsigned int pct, const group_lb_stats *sgs)
{
	if (sgs->nr_running < sgs->cpu_count)
		return true;
	return sgs->capacity * pct >= sgs->runnable * 100 && sgs->capacity * 100 > sgs->util * pct;
}

group_class group_classify(unsigned int imbalance_pct, sched_group *group, group_lb_stats *sgs)
{
	if (group_is_overloaded(imbalance_pct, sgs))
		return group_overloaded;
	if (group->capacity->pinned_imbalance)
		return group_imbalanced;
	if (sgs->asym_packing)
		return group_asym_packing;
	if (sgs->smt_balance)
		return group_smt_balance;
	if (sgs->misfit_load)
		return group_misfit_task;
	if (group_has_capacity(imbalance_pct, sgs))
		return group_has_spare;
	return group_fully_busy;
}

void init_sd_lb_stats(domain_balance_stats *sds)
{
	*sds = {};
	sds->busiest_stats.idle_cpu_count = ~0u;
	sds->busiest_stats.group_class = group_has_spare;
}

static void update_sg_lb_stats(balance_context *ctx, sched_group *group, group_lb_stats *sgs,
			       bool local_group, bool *sg_overloaded)
{
	sched_domain *sd = ctx->domain;

	unsigned int i;

	*sgs = {};
	for_each_cpu_and(i, sched_group_span(group), ctx->cpus) {
		rq *rq = cpu_rq(int(i));
		unsigned long load = cpu_load(rq);
		u32 nr_running = READ_ONCE(rq->nr_running);

		sgs->load += load;
		sgs->util += cpu_util_cfs(int(i));
		sgs->runnable += cpu_runnable(rq);
		sgs->nr_fair_runnable += READ_ONCE(rq->fair_rq.h_nr_runnable);
		sgs->nr_running += nr_running;
		if (!nr_running && idle_cpu(int(i))) {
			sgs->idle_cpu_count++;
			continue;
		}
		if (!sd->parent && nr_running > 1)
			*sg_overloaded = true;
		if (local_group)
			continue;
		if (sd->flags & SD_ASYM_CPUCAPACITY) {
			unsigned long misfit = READ_ONCE(rq->misfit_load);

			if (sgs->misfit_load < misfit) {
				sgs->misfit_load = misfit;
				*sg_overloaded = true;
			}
		} else if (ctx->idle != NOT_IDLE && READ_ONCE(rq->fair_rq.h_nr_runnable) == 1 &&
			   reduced_capacity(rq, sd)) {
			if (sgs->misfit_load < load)
				sgs->misfit_load = load;
		}
	}
	sgs->capacity = group->capacity->capacity;
	sgs->cpu_count = group->cpu_count;

	if (!local_group && ctx->idle != NOT_IDLE) {
		if (sgs->nr_fair_runnable && (sd->flags & SD_ASYM_PACKING) &&
		    !(group_is_smt(group) && sgs->cpu_count - sgs->idle_cpu_count > 1) &&
		    sched_asym_prefer(ctx->to_cpu, group->asym_preferred_cpu))
			sgs->asym_packing = true;
		if (group_is_smt(group) && sgs->nr_fair_runnable > 1)
			sgs->smt_balance = true;
	}
	sgs->group_class = group_classify(sd->imbalance_pct, group, sgs);
	if (sgs->group_class == group_overloaded)
		sgs->average_load = sgs->load * SCHED_CAPACITY_SCALE / sgs->capacity;
}

// Whether sg, with statistics sgs, is busier than the busiest group so far.
bool update_sd_pick_busiest(balance_context *ctx, domain_balance_stats *sds, sched_group *sg,
			    group_lb_stats *sgs)
{
	sched_domain *sd = ctx->domain;
	group_lb_stats *busiest = &sds->busiest_stats;
	sched_group *bg = sds->busiest_group;

	if (!sgs->nr_fair_runnable)
		return false;
	// A misfit task only moves to a processor that is really bigger.
	if ((sd->flags & SD_ASYM_CPUCAPACITY) && sgs->group_class == group_misfit_task &&
	    (!capacity_greater(capacity_of(ctx->to_cpu), sg->capacity->most_capacity) ||
	     sds->local_stats.group_class != group_has_spare))
		return false;
	if (sgs->group_class > busiest->group_class)
		return true;
	if (sgs->group_class < busiest->group_class)
		return false;

	switch (sgs->group_class) {
	case group_overloaded:
		if (sgs->average_load <= busiest->average_load)
			return false;
		break;
	case group_imbalanced:
		// The first one found stays.
		return false;
	case group_asym_packing:
		if (!bg || !sched_asym_prefer(bg->asym_preferred_cpu, sg->asym_preferred_cpu))
			return false;
		break;
	case group_misfit_task:
		if (sgs->misfit_load <= busiest->misfit_load)
			return false;
		break;
	case group_smt_balance:
		if (sgs->idle_cpu_count || busiest->idle_cpu_count)
			goto has_spare;
		[[fallthrough]];
	case group_fully_busy:
		if (sgs->average_load < busiest->average_load)
			return false;
		if (sgs->average_load == busiest->average_load && group_is_smt(bg))
			return false;
		break;
	case group_has_spare:
	has_spare:
		if (group_is_smt(sg) != group_is_smt(bg)) {
			if (group_is_smt(sg) && sgs->nr_fair_runnable <= 1)
				return false;
			break;
		}
		if (sgs->idle_cpu_count > busiest->idle_cpu_count)
			return false;
		if (sgs->idle_cpu_count == busiest->idle_cpu_count && sgs->nr_running <= busiest->nr_running)
			return false;
		break;
	}

	if ((sd->flags & SD_ASYM_CPUCAPACITY) && sgs->group_class <= group_fully_busy &&
	    capacity_greater(sg->capacity->least_capacity, capacity_of(ctx->to_cpu)))
		return false;
	return true;
}

static void set_rd_overloaded(root_domain *rd, bool overloaded)
{
	if (READ_ONCE(rd->overload_flag) != u8(overloaded))
		WRITE_ONCE(rd->overload_flag, u8(overloaded));
}

// How many processors the wake-up idle scan of a cache-sharing level looks at:
// fewer the busier the level is. Written only when it changes (the record is
// shared between processors). No level here shares a cache, so it never is.
static void update_idle_cpu_scan(balance_context *ctx, unsigned long sum_util)
{
	if (!sched_feat(SIS_UTIL) || ctx->idle == NEWLY_IDLE)
		return;
	unsigned long llc_weight = unsigned(per_cpu(llc_size, ctx->to_cpu));

	if (ctx->domain->span_count != llc_weight)
		return;
	domain_shared_state *shared = rcu_dereference(per_cpu(llc_shared, ctx->to_cpu));

	if (!shared)
		return;
	u64 x = sum_util / llc_weight, pct = ctx->domain->imbalance_pct;
	u64 busy = min(x * x * pct * pct / 10240000, u64(SCHED_CAPACITY_SCALE));
	int y = int((SCHED_CAPACITY_SCALE - busy) * llc_weight / SCHED_CAPACITY_SCALE);

	if (READ_ONCE(shared->idle_scan_count) != y)
		WRITE_ONCE(shared->idle_scan_count, y);
}

void update_sd_lb_stats(balance_context *ctx, domain_balance_stats *sds)
{
	sched_domain *sd = ctx->domain;
	sched_group *sg = sd->groups;
	group_lb_stats scratch;
	bool sg_overloaded = false;
	unsigned long sum_util = 0;

	do {
		bool local_group = cpumask_test_cpu(ctx->to_cpu, sched_group_span(sg));
		group_lb_stats *sgs = &scratch;

		if (local_group) {
			sds->local = sg;
			sgs = &sds->local_stats;
			if (ctx->idle != NEWLY_IDLE || time_after_eq(jiffies, sg->capacity->next_update))
				update_group_capacity(sd, ctx->to_cpu);
		}
		update_sg_lb_stats(ctx, sg, sgs, local_group, &sg_overloaded);
		if (!local_group && update_sd_pick_busiest(ctx, sds, sg, sgs)) {
			sds->busiest_group = sg;
			sds->busiest_stats = *sgs;
		}
		sds->group_load_total += sgs->load;
		sds->capacity_sum += sgs->capacity;
		sum_util += sgs->util;
		sg = sg->next;
	} while (sg != sd->groups);

	if (sds->busiest_group)
		sds->spread_to_siblings = sds->busiest_group->flags & SD_PREFER_SIBLING;
	update_idle_cpu_scan(ctx, sum_util);
	if (!sd->parent)
		set_rd_overloaded(ctx->to_rq->root_dom, sg_overloaded);
}

static inline bool smt_vs_nonsmt_groups(const sched_group *a, const sched_group *b)
{
	return group_is_smt(a) != group_is_smt(b);
}

// Running tasks to move so that both groups get their share by core count.
static long sibling_imbalance(balance_context *ctx, domain_balance_stats *sds, group_lb_stats *busiest,
			      group_lb_stats *local)
{
	if (ctx->idle == NOT_IDLE || !busiest->nr_running)
		return 0;
	long cb = sds->busiest_group->core_count, cl = sds->local->core_count;
	long bnr = busiest->nr_running, lnr = local->nr_running;

	if (cb == cl)
		return max(bnr - lnr, 0l);
	long d = max(cl * bnr - cb * lnr, 0l);
	long imbalance = (2 * d + cl + cb) / (cl + cb);

	if (imbalance <= 1 && lnr == 0 && bnr > 1)
		return 2;
	return imbalance;
}

static inline unsigned long sub_or_zero(unsigned long a, unsigned long b) { return a > b ? a - b : 0; }

static void calculate_imbalance(balance_context *ctx, domain_balance_stats *sds)
{
	sched_domain *sd = ctx->domain;
	group_lb_stats *local = &sds->local_stats, *busiest = &sds->busiest_stats;

	switch (busiest->group_class) {
	case group_misfit_task:
		if (sd->flags & SD_ASYM_CPUCAPACITY) {
			ctx->move_kind = MOVE_MISFIT;
			ctx->imbalance = 1;
		} else {
			// Moving the task's load lets it run at full capacity.
			ctx->move_kind = MOVE_LOAD;
			ctx->imbalance = long(busiest->misfit_load);
		}
		return;
	case group_asym_packing:
		ctx->move_kind = MOVE_TASKS;
		ctx->imbalance = busiest->nr_fair_runnable;
		return;
	case group_smt_balance:
	case group_imbalanced:
		ctx->move_kind = MOVE_TASKS;
		ctx->imbalance = 1;
		return;
	default:
		break;
	}

	if (local->group_class == group_has_spare) {
		if (busiest->group_class > group_fully_busy && !(sd->flags & SD_SHARE_LLC)) {
			// Fill the local group's spare capacity.
			ctx->move_kind = MOVE_UTIL;
			ctx->imbalance = long(max(local->capacity, local->util) - local->util);
			if (ctx->idle != NOT_IDLE && !ctx->imbalance) {
				ctx->move_kind = MOVE_TASKS;
				ctx->imbalance = 1;
			}
			return;
		}
		ctx->move_kind = MOVE_TASKS;
		if (busiest->cpu_count == 1 || sds->spread_to_siblings)
			ctx->imbalance = sibling_imbalance(ctx, sds, busiest, local);
		else
			ctx->imbalance = max(long(local->idle_cpu_count) - long(busiest->idle_cpu_count), 0l);
		ctx->imbalance >>= 1;
		return;
	}

	if (local->group_class < group_overloaded) {
		local->average_load = local->load * SCHED_CAPACITY_SCALE / local->capacity;
		if (local->average_load >= busiest->average_load) {
			ctx->imbalance = 0;
			return;
		}
		sds->average_load = sds->group_load_total * SCHED_CAPACITY_SCALE / sds->capacity_sum;
		if (local->average_load >= sds->average_load) {
			ctx->imbalance = 0;
			return;
		}
	}
	// Bring both groups to the domain's average, no further.
	ctx->move_kind = MOVE_LOAD;
	unsigned long over = sub_or_zero(busiest->average_load, sds->average_load) * busiest->capacity;
	unsigned long under = sub_or_zero(sds->average_load, local->average_load) * local->capacity;
	ctx->imbalance = long(min(over, under) / SCHED_CAPACITY_SCALE);
}

sched_group *find_src_group_of_stats(balance_context *ctx, domain_balance_stats *sds)
{
	group_lb_stats *local = &sds->local_stats, *busiest = &sds->busiest_stats;

	if (!sds->busiest_group)
		goto out_balanced;
	if (busiest->group_class == group_misfit_task ||
	    busiest->group_class == group_asym_packing ||
	    busiest->group_class == group_imbalanced)
		goto force_balance;
	if (local->group_class > busiest->group_class)
		goto out_balanced;
	if (local->group_class == group_overloaded) {
		if (local->average_load >= busiest->average_load)
			goto out_balanced;
		sds->average_load = sds->group_load_total * SCHED_CAPACITY_SCALE / sds->capacity_sum;
		if (local->average_load >= sds->average_load)
			goto out_balanced;
		if (100 * busiest->average_load <= ctx->domain->imbalance_pct * local->average_load)
			goto out_balanced;
	}
	if (sds->spread_to_siblings && local->group_class == group_has_spare &&
	    sibling_imbalance(ctx, sds, busiest, local) > 1)
		goto force_balance;
	if (busiest->group_class != group_overloaded) {
		if (ctx->idle == NOT_IDLE)
			goto out_balanced;
		if (busiest->group_class == group_smt_balance &&
		    smt_vs_nonsmt_groups(sds->local, sds->busiest_group))
			goto force_balance;
		if (busiest->cpu_count > 1 && local->idle_cpu_count <= busiest->idle_cpu_count + 1)
			goto out_balanced;
		if (busiest->nr_fair_runnable == 1)
			goto out_balanced;
	}

force_balance:
	calculate_imbalance(ctx, sds);
	return ctx->imbalance ? sds->busiest_group : nullptr;
out_balanced:
	ctx->imbalance = 0;
	return nullptr;
}

sched_group *sched_balance_find_src_group(balance_context *ctx)
{
	domain_balance_stats sds;

	init_sd_lb_stats(&sds);
	update_sd_lb_stats(ctx, &sds);
	return find_src_group_of_stats(ctx, &sds);
}

// The busiest run queue of the group, by the quantity to move.
static rq *sched_balance_find_src_rq(balance_context *ctx, sched_group *group)
{
	sched_domain *sd = ctx->domain;
	rq *busiest = nullptr;
	unsigned long busiest_load = 0, busiest_capacity = 1, busiest_util = 0, busiest_misfit = 0;
	unsigned int busiest_nr = 0;
	unsigned int i;

	for_each_cpu_and(i, sched_group_span(group), ctx->cpus) {
		rq *rq = cpu_rq(int(i));
		unsigned int nr = READ_ONCE(rq->fair_rq.h_nr_runnable);
		unsigned long capacity = capacity_of(int(i));

		if (!nr)
			continue;
		if ((sd->flags & SD_ASYM_CPUCAPACITY) && nr == 1 &&
		    !capacity_greater(capacity_of(ctx->to_cpu), capacity))
			continue;
		if ((sd->flags & SD_ASYM_PACKING) && nr == 1 && !sched_asym_prefer(ctx->to_cpu, int(i)))
			continue;

		switch (ctx->move_kind) {
		case MOVE_LOAD: {
			unsigned long load = cpu_load(rq);

			// Moving a lone task bigger than the imbalance only moves the imbalance.
			if (nr == 1 && load > static_cast<unsigned long>(ctx->imbalance) &&
			    !reduced_capacity(rq, sd))
				continue;
			// Largest load per capacity, without dividing.
			if (u64(load) * busiest_capacity > u64(busiest_load) * capacity) {
				busiest_load = load;
				busiest_capacity = capacity;
				busiest = rq;
			}
			break;
		}
		case MOVE_UTIL: {
			if (nr <= 1)
				continue;
			unsigned long util = cpu_util(int(i), nullptr, true);

			if (busiest_util < util) {
				busiest_util = util;
				busiest = rq;
			}
			break;
		}
		case MOVE_TASKS:
			if (busiest_nr < nr) {
				busiest_nr = nr;
				busiest = rq;
			}
			break;
		case MOVE_MISFIT: {
			unsigned long misfit = READ_ONCE(rq->misfit_load);

			if (busiest_misfit < misfit) {
				busiest_misfit = misfit;
				busiest = rq;
			}
			break;
		}
		}
	}
	return busiest;
}

// Moving tasks.

static bool task_hot(task_struct *p, balance_context *ctx)
{
	if (p->class_ops != &fair_class_table)
		return false;
	if (task_has_idle_policy(p))
		return false;
	if (ctx->domain->flags & SD_SHARE_CPUCAPACITY)
		return false;
	// The task the destination is about to prefer runs better where it is.
	if (sched_feat(CACHE_HOT_BUDDY) && ctx->to_rq->nr_running && &p->se == cfs_rq_of(&p->se)->next_buddy)
		return true;
	if (sysctl_sched_migration_cost == ~0u)
		return true;
	if (sysctl_sched_migration_cost == 0)
		return false;
	s64 delta = s64(rq_clock_task(ctx->from_rq) - p->se.exec_start);

	return delta < s64(sysctl_sched_migration_cost);
}

// Would p, not eligible where it is, land behind others on the destination?
static bool task_is_ineligible_on_dst_cpu(task_struct *p, int dst_cpu)
{
	task_group *tg = p->cpu_group ? p->cpu_group : &root_task_group;
	cfs_rq *dst = tg->cfs_rq[dst_cpu];

	return dst->nr_queued && !entity_eligible(task_cfs_rq(p), &p->se);
}

int can_migrate_task(task_struct *p, balance_context *ctx)
{
	p->hot_migrated = 0;
	if (p->se.delayed && ctx->move_kind != MOVE_LOAD)
		return 0;
	if (sched_feat(PLACE_LAG) && !ctx->domain->failed_balance_count &&
	    task_is_ineligible_on_dst_cpu(p, ctx->to_cpu))
		return 0;
	if (kthread_is_per_cpu(p))
		return 0;

	if (!cpumask_test_cpu(ctx->to_cpu, p->allowed_ptr)) {
		ctx->flags |= BALANCE_SOME_PINNED;
		// Another processor of the destination group may take it instead.
		if (ctx->idle == NEWLY_IDLE || (ctx->flags & (BALANCE_DST_PINNED | BALANCE_ACTIVE)))
			return 0;
		unsigned int cpu;

		for_each_cpu_and(cpu, ctx->dst_group_mask, ctx->cpus) {
			if (cpumask_test_cpu(cpu, p->allowed_ptr)) {
				ctx->flags |= BALANCE_DST_PINNED;
				ctx->alternate_to_cpu = int(cpu);
				break;
			}
		}
		return 0;
	}
	ctx->flags &= ~BALANCE_ALL_PINNED;

	// Running, or its switch away is not finished yet.
	if (task_current(ctx->from_rq, p) || task_on_cpu(p))
		return 0;
	if (ctx->flags & BALANCE_ACTIVE)
		return 1;
	if (!task_hot(p, ctx))
		return 1;
	if (ctx->domain->failed_balance_count > ctx->domain->cache_nice_tries) {
		p->hot_migrated = 1;
		return 1;
	}
	return 0;
}

void detach_task(task_struct *p, balance_context *ctx)
{
	p->hot_migrated = 0;
	WARN_ON(task_current(ctx->from_rq, p));
	deactivate_task(ctx->from_rq, p, DEQ_NOCLOCK);
	set_task_cpu(p, unsigned(ctx->to_cpu));
}

void attach_task(rq *rq, task_struct *p)
{
	WARN_ON_ONCE(task_rq(p) != rq);
	activate_task(rq, p, ENQ_NOCLOCK);
	wakeup_preempt(rq, p, 0);
}

static inline unsigned long task_util_for_balance(const task_struct *p)
{
	return max(READ_ONCE(p->se.avg.util_avg), READ_ONCE(p->se.avg.util_est) & ~UTIL_AVG_UNCHANGED);
}

// Detaches up to the imbalance from the busiest run queue, locked by the
// caller; the tasks go on ctx->detached_tasks, the last detached first.
static int detach_tasks(balance_context *ctx)
{
	list_head *tasks = &ctx->from_rq->fair_tasks;
	int detached = 0;

	if (ctx->from_rq->nr_running <= 1) {
		ctx->flags &= ~BALANCE_ALL_PINNED;
		return 0;
	}
	if (ctx->imbalance <= 0)
		return 0;

	while (!list_empty(tasks)) {
		// An idle processor leaves the busiest one at least one task.
		if (ctx->idle != NOT_IDLE && ctx->from_rq->nr_running <= 1)
			break;
		ctx->loop++;
		if (ctx->loop > ctx->scan_limit)
			break;
		if (ctx->loop > ctx->lock_break_count) {
			ctx->lock_break_count += LOCK_BREAK_TASKS;
			ctx->flags |= BALANCE_NEED_BREAK;
			break;
		}

		task_struct *p = task_of(container_of(tasks->prev, &schedulable_entity::task_link));
		unsigned int shift = min(ctx->domain->failed_balance_count, 31u);

		if (!can_migrate_task(p, ctx))
			goto next;
		switch (ctx->move_kind) {
		case MOVE_LOAD: {
			unsigned long load = max(task_h_load(p), 1ul);

			if (sched_feat(LB_MIN) && load < 16 && !ctx->domain->failed_balance_count)
				goto next;
			// Failed passes let ever larger tasks go.
			if (long(load >> shift) > ctx->imbalance)
				goto next;
			ctx->imbalance -= long(load);
			break;
		}
		case MOVE_UTIL: {
			unsigned long util = task_util_for_balance(p);

			if (long(util >> shift) > ctx->imbalance)
				goto next;
			ctx->imbalance -= long(util);
			break;
		}
		case MOVE_TASKS:
			ctx->imbalance--;
			break;
		case MOVE_MISFIT:
			// Only a task that does not fit its processor.
			if (task_util_for_balance(p) * 1280 < capacity_of(ctx->from_cpu) * 1024)
				goto next;
			ctx->imbalance = 0;
			break;
		}

		detach_task(p, ctx);
		list_add(&p->se.task_link, &ctx->detached_tasks);
		detached++;
		if (ctx->imbalance <= 0)
			break;
		continue;
next:
		list_move(&p->se.task_link, tasks);
	}
	return detached;
}

static void attach_tasks(balance_context *ctx)
{
	list_head *tasks = &ctx->detached_tasks;
	rq_lock_state rf;

	rq_lock(ctx->to_rq, &rf);
	update_rq_clock(ctx->to_rq);
	while (!list_empty(tasks)) {
		task_struct *p = task_of(container_of(tasks->next, &schedulable_entity::task_link));

		list_del_init(&p->se.task_link);
		attach_task(ctx->to_rq, p);
	}
	rq_unlock(ctx->to_rq, &rf);
}

bool need_active_balance(balance_context *ctx)
{
	sched_domain *sd = ctx->domain;

	if ((sd->flags & SD_ASYM_PACKING) && ctx->idle != NOT_IDLE &&
	    sched_asym_prefer(ctx->to_cpu, ctx->from_cpu))
		return true;
	// Cache-hot tasks were refused again and again: push the running one.
	if (ctx->move_kind == MOVE_TASKS && sd->failed_balance_count > sd->cache_nice_tries + 2)
		return true;
	// A lone task on a processor that real-time work squeezes.
	if (ctx->idle != NOT_IDLE && READ_ONCE(ctx->from_rq->fair_rq.h_nr_runnable) == 1 &&
	    reduced_capacity(ctx->from_rq, sd) &&
	    capacity_of(ctx->from_cpu) * sd->imbalance_pct < capacity_of(ctx->to_cpu) * 100)
		return true;
	return ctx->move_kind == MOVE_MISFIT;
}

// The processor of the group that balances for it: the first idle one, else
// the first of its balance mask.
static bool should_we_balance(balance_context *ctx)
{
	sched_group *sg = ctx->domain->groups;
	rq *this_rq = ctx->to_rq;

	if (!cpumask_test_cpu(ctx->to_cpu, ctx->cpus))
		return false;
	if (ctx->idle == NEWLY_IDLE)
		return !this_rq->nr_running && !READ_ONCE(this_rq->wakeups_pending);

	cpumask *swb_cpus = this_cpu_ptr(&should_we_balance_tmpmask);
	unsigned int cpu;

	cpumask_and(swb_cpus, group_balance_mask(sg), ctx->cpus);
	for_each_cpu(cpu, swb_cpus) {
		if (idle_cpu(int(cpu)))
			return int(cpu) == ctx->to_cpu;
	}
	return group_balance_cpu(sg) == ctx->to_cpu;
}

int sched_balance_rq(int this_cpu, rq *this_rq, sched_domain *sd, cpu_idle_type idle,
		     int *continue_balancing)
{
	sched_domain *sd_parent = sd->parent;
	cpumask *cpus = this_cpu_ptr(&load_balance_mask);
	balance_context ctx = {};
	bool serialized = false;
	int ld_moved = 0, active_balance = 0;
	rq *busiest = nullptr;

	ctx.domain = sd;
	ctx.to_cpu = this_cpu;
	ctx.to_rq = this_rq;
	ctx.dst_group_mask = group_balance_mask(sd->groups);
	ctx.idle = idle;
	ctx.lock_break_count = LOCK_BREAK_TASKS;
	ctx.cpus = cpus;
	ctx.move_kind = MOVE_LOAD;
	INIT_LIST_HEAD(&ctx.detached_tasks);
	cpumask_and(cpus, sched_domain_span(sd), cpu_active_mask);

redo:
	if (!should_we_balance(&ctx)) {
		*continue_balancing = 0;
		goto out_balanced;
	}
	if ((sd->flags & SD_SERIALIZE) && !serialized) {
		if (atomic_cmpxchg_acquire(&serialize_balance_busy, 0, 1))
			goto out_balanced;
		serialized = true;
	}
	{
		sched_group *group = sched_balance_find_src_group(&ctx);

		if (!group)
			goto out_balanced;
		busiest = sched_balance_find_src_rq(&ctx, group);
	}
	if (!busiest)
		goto out_balanced;
	WARN_ON_ONCE(busiest == ctx.to_rq);

	ctx.from_cpu = busiest->cpu;
	ctx.from_rq = busiest;
	ctx.flags |= BALANCE_ALL_PINNED;
	if (busiest->nr_running > 1) {
		ctx.scan_limit = min(sysctl_sched_nr_migrate, busiest->nr_running);
more_balance:
		rq_lock_state rf;
		int moved;

		rq_lock_irqsave(busiest, &rf);
		update_rq_clock(busiest);
		moved = detach_tasks(&ctx);
		rq_unlock(busiest, &rf);
		if (moved) {
			attach_tasks(&ctx);
			ld_moved += moved;
		}
		local_irq_restore(rf.flags);

		if (ctx.flags & BALANCE_NEED_BREAK) {
			ctx.flags &= ~BALANCE_NEED_BREAK;
			goto more_balance;
		}
		// Affinity kept tasks from this processor: another of its group takes them.
		if ((ctx.flags & BALANCE_DST_PINNED) && ctx.imbalance > 0) {
			__cpumask_clear_cpu(unsigned(ctx.to_cpu), ctx.cpus);
			ctx.to_cpu = ctx.alternate_to_cpu;
			ctx.to_rq = cpu_rq(ctx.to_cpu);
			ctx.flags &= ~BALANCE_DST_PINNED;
			ctx.loop = 0;
			ctx.lock_break_count = LOCK_BREAK_TASKS;
			goto more_balance;
		}
		if (sd_parent && (ctx.flags & BALANCE_SOME_PINNED) && ctx.imbalance > 0)
			sd_parent->groups->capacity->pinned_imbalance = 1;
		if (unlikely(ctx.flags & BALANCE_ALL_PINNED)) {
			// Try the other processors of the domain.
			__cpumask_clear_cpu(unsigned(busiest->cpu), cpus);
			if (!cpumask_subset(cpus, ctx.dst_group_mask)) {
				ctx.loop = 0;
				ctx.lock_break_count = LOCK_BREAK_TASKS;
				goto redo;
			}
			goto out_all_pinned;
		}
	}

	if (!ld_moved) {
		if (idle != NEWLY_IDLE && ctx.move_kind != MOVE_MISFIT)
			sd->failed_balance_count++;
		if (need_active_balance(&ctx)) {
			unsigned long flags;

			raw_spin_lock_irqsave(&busiest->lock, flags);
			// The running task cannot come here: nothing to push.
			if (!cpumask_test_cpu(unsigned(this_cpu), busiest->curr->allowed_ptr)) {
				raw_spin_unlock_irqrestore(&busiest->lock, flags);
				goto out_one_pinned;
			}
			ctx.flags &= ~BALANCE_ALL_PINNED;
			// One push at a time per processor: the request record is in use
			// until the stopper ran it.
			if (!busiest->active_balance_pending) {
				busiest->active_balance_pending = 1;
				busiest->push_target_cpu = this_cpu;
				active_balance = 1;
			}
			raw_spin_unlock_irqrestore(&busiest->lock, flags);
			if (active_balance && !stop_one_cpu_nowait(unsigned(busiest->cpu), active_load_balance_cpu_stop,
								   busiest, &busiest->active_balance_request)) {
				// No stopper to take it: do not leave the mark set for ever.
				raw_spin_lock_irqsave(&busiest->lock, flags);
				busiest->active_balance_pending = 0;
				raw_spin_unlock_irqrestore(&busiest->lock, flags);
				active_balance = 0;
			}
		}
	} else {
		sd->failed_balance_count = 0;
	}
	if (likely(!active_balance) || need_active_balance(&ctx))
		sd->balance_period = sd->min_interval;
	goto out;

out_balanced:
	if (sd_parent && !(ctx.flags & BALANCE_ALL_PINNED)) {
		int *pinned = &sd_parent->groups->capacity->pinned_imbalance;

		if (*pinned)
			*pinned = 0;
	}
out_all_pinned:
	sd->failed_balance_count = 0;
out_one_pinned:
	ld_moved = 0;
	if (ctx.idle != NEWLY_IDLE && ctx.move_kind != MOVE_MISFIT &&
	    (((ctx.flags & BALANCE_ALL_PINNED) && sd->balance_period < MAX_PINNED_INTERVAL) ||
	     sd->balance_period < sd->longest_interval))
		sd->balance_period *= 2;
out:
	if (serialized)
		atomic_set_release(&serialize_balance_busy, 0);
	return ld_moved;
}

// The busiest processor's stopper pushes one task to push_target_cpu; the
// stopper runs, so the task that was running there is an ordinary queued one.
int active_load_balance_cpu_stop(void *data)
{
	rq *busiest_rq = static_cast<rq *>(data);
	int busiest_cpu = busiest_rq->cpu;
	int target_cpu = busiest_rq->push_target_cpu;
	rq *target_rq = cpu_rq(target_cpu);
	task_struct *p = nullptr;
	rq_lock_state rf;

	rq_lock_irq(busiest_rq, &rf);
	if (!busiest_rq->active_balance_pending)
		goto out_unlock;
	if (!cpu_active(unsigned(busiest_cpu)) || !cpu_active(unsigned(target_cpu)) ||
	    busiest_cpu != smp_processor_id() || busiest_rq->nr_running <= 1)
		goto out_clear;
	WARN_ON_ONCE(busiest_rq == target_rq);

	{
		sched_domain *sd;

		rcu_read_lock();
		for_each_domain(target_cpu, sd) {
			if (cpumask_test_cpu(unsigned(busiest_cpu), sched_domain_span(sd)))
				break;
		}
		if (sd) {
			balance_context ctx = {};

			ctx.domain = sd;
			ctx.to_cpu = target_cpu;
			ctx.to_rq = target_rq;
			ctx.from_cpu = busiest_cpu;
			ctx.from_rq = busiest_rq;
			ctx.idle = IDLE;
			ctx.flags = BALANCE_ACTIVE;
			ctx.move_kind = MOVE_LOAD;
			update_rq_clock(busiest_rq);
			for (schedulable_entity *se :
			     list_entries_reverse<&schedulable_entity::task_link>(&busiest_rq->fair_tasks)) {
				if (can_migrate_task(task_of(se), &ctx)) {
					p = task_of(se);
					break;
				}
			}
			if (p) {
				detach_task(p, &ctx);
				sd->failed_balance_count = 0;
			}
		}
		rcu_read_unlock();
	}
out_clear:
	busiest_rq->active_balance_pending = 0;
out_unlock:
	rq_unlock(busiest_rq, &rf);
	if (p) {
		rq_lock(target_rq, &rf);
		update_rq_clock(target_rq);
		attach_task(target_rq, p);
		rq_unlock(target_rq, &rf);
	}
	local_irq_enable();
	return 0;
}

// Walking the domains.

// Once a second the worst newly-idle cost decays, so that one slow pass does not
// keep newly-idle balancing off for long.
static bool decay_newidle_cost(sched_domain *sd)
{
	if (!time_after(jiffies, sd->newidle_cost_decay_time + HZ))
		return false;
	sd->max_newidle_lb_cost = sd->max_newidle_lb_cost * 253 / 256;
	sd->newidle_cost_decay_time = jiffies;
	return true;
}

// Busy processors balance busy_factor times less often, a jiffy early so that
// levels do not fire together.
static unsigned long get_sd_balance_interval(const sched_domain *sd, bool busy)
{
	unsigned long interval = sd->balance_period;

	if (busy)
		interval *= sd->busy_factor;
	interval = msecs_to_jiffies(unsigned(interval));
	if (busy)
		interval -= 1;
	return clamp(interval, 1ul, max_balance_interval);
}

void sched_balance_domains(rq *rq, cpu_idle_type idle)
{
	int cpu = rq->cpu;
	bool busy = idle != IDLE && !runs_only_idle_policy(rq);
	unsigned long next_balance = jiffies + 60 * HZ;
	bool update_next_balance = false, need_decay = false;
	int continue_balancing = 1;
	u64 max_cost = 0;

	rcu_read_lock();
	sched_domain *sd;

	for_each_domain(cpu, sd) {
		need_decay = decay_newidle_cost(sd);
		max_cost += sd->max_newidle_lb_cost;
		if (!continue_balancing) {
			if (need_decay)
				continue;
			break;
		}

		unsigned long interval = get_sd_balance_interval(sd, busy);

		if (time_after_eq(jiffies, sd->last_balance + interval)) {
			if (sched_balance_rq(cpu, rq, sd, idle, &continue_balancing)) {
				// Pulled something: no longer idle.
				idle = idle_cpu(cpu) ? IDLE : NOT_IDLE;
				busy = idle != IDLE && !runs_only_idle_policy(rq);
			}
			sd->last_balance = jiffies;
			interval = get_sd_balance_interval(sd, busy);
		}
		if (time_after(next_balance, sd->last_balance + interval)) {
			next_balance = sd->last_balance + interval;
			update_next_balance = true;
		}
	}
	if (need_decay)
		rq->max_idle_balance_cost = max(u64(sysctl_sched_migration_cost), max_cost);
	rcu_read_unlock();
	if (likely(update_next_balance))
		rq->next_balance = next_balance;
}

// The scheduler soft interrupt: the tick-less balance a kick asked for, or
// this processor's own periodic balance.
static void sched_balance_softirq()
{
	rq *self = this_rq();
	cpu_idle_type idle = self->idle_when_checked ? IDLE : NOT_IDLE;
	unsigned int flags = self->tickless_balance_kick;

	if (flags) {
		self->tickless_balance_kick = 0;
		if (idle == IDLE) {
			nohz_idle_balance(self, flags);
			return;
		}
	}
	sched_balance_update_blocked_averages(self->cpu);
	sched_balance_domains(self, idle);
}

void sched_balance_trigger(rq *rq)
{
	// One processor alone has no domain and nothing to balance.
	if (unlikely(!rcu_dereference(rq->sd) || !cpu_active(unsigned(rq->cpu))))
		return;
	// From the tick, with interrupts off.
	if (time_after_eq(jiffies, rq->next_balance))
		raise_softirq_irqoff(SCHED_SOFTIRQ);
	nohz_balancer_kick(rq);
}

void init_sched_fair_class()
{
	unsigned int i;

	for_each_possible_cpu(i) {
		cpumask_clear(per_cpu_ptr(&load_balance_mask, i));
		cpumask_clear(per_cpu_ptr(&should_we_balance_tmpmask, i));
		INIT_LIST_HEAD(&cpu_rq(int(i))->unthrottle_list);
	}
	open_softirq(SCHED_SOFTIRQ, sched_balance_softirq);
	// No processor is in tickless idle yet.
	nohz_state.next_balance = jiffies;
	nohz_state.next_blocked = jiffies;
	cpumask_clear(&nohz_state.idle_cpu_set);
	atomic_set(&nohz_state.nr_idle_cpus, 0);
}

static int __init setup_sched_thermal_decay_shift(char *str)
{
	pr_warn("Ignoring the deprecated sched_thermal_decay_shift= option\n");
	return 1;
}
__setup("sched_thermal_decay_shift=", setup_sched_thermal_decay_shift);

static void rq_online_fair(rq *rq)
{
	update_sysctl();
}

static void rq_offline_fair(rq *rq)
{
	update_sysctl();
}

static void task_fork_fair(task_struct *p)
{
	// Only processors of unequal capacity limit a new task here.
}

static void set_cpus_allowed_fair(task_struct *p, affinity_request *ctx)
{
	set_cpus_allowed_common(p, ctx);
}

static int balance_fair(rq *rq, rq_lock_state *rf)
{
	if (rq->fair_rq.nr_queued)
		return 1;
	return sched_balance_newidle(rq, rf) != 0;
}

// ---- Newly-idle balancing ----

// The newly-idle dice of each processor, seeded when the scheduler starts on
// several processors.
DEFINE_PER_CPU(prandom_state, sched_rnd_state);

unsigned int sched_newidle_dice(u32 d, unsigned int ratio)
{
	unsigned int w = 1 + ratio;

	if (d > w)
		return 0;
	return (1024 + w / 2) / w;
}

// Every 1024 counted attempts the ratio becomes the weighted successes, and
// the history is halved.
static void update_newidle_stats(sched_domain *sd, unsigned int success)
{
	sd->newidle_calls++;
	sd->newidle_successes += success;
	if (sd->newidle_calls >= 1024) {
		sd->newidle_ratio = sd->newidle_successes;
		sd->newidle_calls /= 2;
		sd->newidle_successes /= 2;
	}
}

// The highest cost seen, decaying as the domain walk decays it.
static void update_newidle_cost(sched_domain *sd, u64 cost)
{
	if (cost > sd->max_newidle_lb_cost) {
		sd->max_newidle_lb_cost = cost;
		sd->newidle_cost_decay_time = jiffies;
	} else {
		decay_newidle_cost(sd);
	}
}

// next_balance moves forward to the domain's next periodic balance (at the
// not-busy interval) when that comes sooner.
static void update_next_balance(sched_domain *sd, unsigned long *next_balance)
{
	unsigned long next = sd->last_balance + get_sd_balance_interval(sd, false);

	if (time_after(*next_balance, next))
		*next_balance = next;
}

// A processor going idle asks itself, through its own kick flags, to refresh
// the blocked load of the tickless idle processors before it sleeps.
static void nohz_newidle_balance(rq *this_rq)
{
	if (this_rq->avg_idle < sysctl_sched_migration_cost)
		return;
	if (!READ_ONCE(nohz_state.blocked_load_pending) ||
	    time_before(jiffies, READ_ONCE(nohz_state.next_blocked)))
		return;
	atomic_or(KICK_NEWIDLE, &this_rq->nohz_kick_flags);
}

int sched_balance_newidle(rq *this_rq, rq_lock_state *rf)
{
	unsigned long next_balance = jiffies + HZ;
	int this_cpu = cpu_of(this_rq);
	int continue_balancing = 1;
	int pulled_task = 0;
	u64 curr_cost = 0;
	sched_domain *sd;

	// A wake-up is on its way here: no point pulling.
	if (READ_ONCE(this_rq->wakeups_pending))
		return 0;
	this_rq->idle_since = rq_clock(this_rq);
	if (!cpu_active(this_cpu))
		return 0;
	// The lock is dropped below; the clock flags survive the unpin.
	rq_unpin_lock(this_rq, rf);

	rcu_read_lock();
	sd = rcu_dereference(this_rq->sd);
	if (!sd) {
		rcu_read_unlock();
		goto out;
	}
	if (!READ_ONCE(this_rq->root_dom->overload_flag) || this_rq->avg_idle < sd->max_newidle_lb_cost) {
		update_next_balance(sd, &next_balance);
		rcu_read_unlock();
		goto out;
	}
	rcu_read_unlock();

	raw_spin_rq_unlock(this_rq);
	{
		u64 t0 = sched_clock_cpu(this_cpu);

		sched_balance_update_blocked_averages(this_cpu);
		rcu_read_lock();
		for_each_domain(this_cpu, sd) {
			update_next_balance(sd, &next_balance);
			// Expected to stay idle shorter than balancing here would take.
			if (this_rq->avg_idle < curr_cost + sd->max_newidle_lb_cost)
				break;
			if (sd->flags & SD_BALANCE_NEWIDLE) {
				unsigned int weight = 1;

				if (sched_feat(NI_RANDOM)) {
					u32 d = prandom_u32_state(this_cpu_ptr(&sched_rnd_state)) % 1024;

					weight = sched_newidle_dice(d, sd->newidle_ratio);
					if (!weight) {
						update_newidle_stats(sd, 0);
						continue;
					}
				}
				pulled_task = sched_balance_rq(this_cpu, this_rq, sd, NEWLY_IDLE, &continue_balancing);

				u64 t1 = sched_clock_cpu(this_cpu);
				u64 domain_cost = t1 - t0;

				curr_cost += domain_cost;
				t0 = t1;
				if (domain_cost)
					update_newidle_stats(sd, pulled_task ? weight : 0);
				update_newidle_cost(sd, domain_cost);
			}
			if (pulled_task || !continue_balancing)
				break;
		}
		rcu_read_unlock();
	}
	raw_spin_rq_lock_nested(this_rq, 0);

	if (curr_cost > this_rq->max_idle_balance_cost)
		this_rq->max_idle_balance_cost = curr_cost;
	// A task may have arrived while the lock was dropped.
	if (this_rq->fair_rq.h_nr_queued && !pulled_task)
		pulled_task = 1;
	// One of a higher class: the pick must start again.
	if (this_rq->nr_running != this_rq->fair_rq.h_nr_queued)
		pulled_task = -1;
out:
	if (time_after(this_rq->next_balance, next_balance))
		this_rq->next_balance = next_balance;
	if (pulled_task)
		this_rq->idle_since = 0;
	else
		nohz_newidle_balance(this_rq);
	rq_repin_lock(this_rq, rf);
	return pulled_task;
}

// ---- Tickless idle balancing ----

// Both times start at jiffies 0, the tick count at boot.
nohz_state_rec nohz_state;

// The first tickless idle processor other than this one that is still idle.
static int find_new_ilb()
{
	unsigned int cpu;

	for_each_cpu_and(cpu, &nohz_state.idle_cpu_set, cpu_possible_mask) {
		if (int(cpu) == smp_processor_id())
			continue;
		if (idle_cpu(cpu))
			return cpu;
	}
	return -1;
}

// Asks an idle processor to balance for all tickless idle ones. Whoever sets
// the first KICK_MASK bit owns the target's call record until its handler
// takes the flags, so at most one kick per target is on its way.
static void kick_ilb(unsigned int flags)
{
	if (flags & KICK_BALANCE)
		WRITE_ONCE(nohz_state.next_balance, jiffies + 1);

	int ilb_cpu = find_new_ilb();
	if (ilb_cpu < 0)
		return;
	rq *ilb_rq = cpu_rq(ilb_cpu);
	if ((unsigned(atomic_read(&ilb_rq->nohz_kick_flags)) & flags) == flags)
		return;
	if (atomic_fetch_or(flags, &ilb_rq->nohz_kick_flags) & KICK_MASK)
		return;
	// A record still in use sends nothing.
	smp_call_function_single_async(ilb_cpu, &ilb_rq->nohz_kick_call);
}

// Reduced capacity: less than the domain's imbalance percentage of a full processor.
static inline bool capacity_reduced(rq *rq, sched_domain *sd)
{
	return rq->cpu_capacity * sd->imbalance_pct < SCHED_CAPACITY_SCALE * 100;
}

// Whether an idle tickless processor is preferred to cpu for asymmetric packing.
static bool nohz_asym_packing_prefers_idle(int cpu)
{
	unsigned int i;

	for_each_cpu(i, &nohz_state.idle_cpu_set) {
		// A lower number has the higher priority.
		if (int(i) < cpu && idle_cpu(i))
			return true;
	}
	return false;
}

void nohz_balancer_kick(rq *rq)
{
	unsigned long now = jiffies;
	unsigned int flags = 0;
	int cpu = cpu_of(rq);
	sched_domain *sd;

	if (rq->idle_when_checked)
		return;
	// Busy now: no longer a tickless idle processor.
	nohz_balance_exit_idle(rq);
	if (!atomic_read(&nohz_state.nr_idle_cpus))
		return;
	if (READ_ONCE(nohz_state.blocked_load_pending) && time_after(now, READ_ONCE(nohz_state.next_blocked)))
		flags = KICK_STATS;
	if (time_before(now, READ_ONCE(nohz_state.next_balance)))
		goto out;
	if (rq->nr_running >= 2) {
		flags = KICK_STATS | KICK_BALANCE;
		goto out;
	}
	rcu_read_lock();
	sd = rcu_dereference(rq->sd);
	if (sd && rq->fair_rq.h_nr_runnable >= 1 && capacity_reduced(rq, sd)) {
		flags = KICK_STATS | KICK_BALANCE;
		goto unlock;
	}
	sd = rcu_dereference(per_cpu(asym_packing_domain, cpu));
	if (sd) {
		if (nohz_asym_packing_prefers_idle(cpu))
			flags = KICK_STATS | KICK_BALANCE;
		goto unlock;
	}
	sd = rcu_dereference(per_cpu(asym_capacity_domain, cpu));
	if (sd) {
		if (rq->misfit_load)
			flags = KICK_STATS | KICK_BALANCE;
		goto unlock;
	}
	{
		domain_shared_state *sds = rcu_dereference(per_cpu(llc_shared, cpu));

		if (sds && atomic_read(&sds->busy_cpu_count) > 1)
			flags = KICK_STATS | KICK_BALANCE;
	}
unlock:
	rcu_read_unlock();
out:
	if (READ_ONCE(nohz_state.next_update_needed))
		flags |= KICK_NEXT;
	if (flags)
		kick_ilb(flags);
}

// The cache level's count of busy processors follows this processor.
static void set_cpu_sd_state_busy(int cpu)
{
	rcu_read_lock();
	sched_domain *sd = rcu_dereference(per_cpu(llc_domain, cpu));
	if (sd && sd->counted_idle) {
		sd->counted_idle = 0;
		atomic_inc(&sd->shared->busy_cpu_count);
	}
	rcu_read_unlock();
}

static void set_cpu_sd_state_idle(int cpu)
{
	rcu_read_lock();
	sched_domain *sd = rcu_dereference(per_cpu(llc_domain, cpu));
	if (sd && !sd->counted_idle) {
		sd->counted_idle = 1;
		atomic_dec(&sd->shared->busy_cpu_count);
	}
	rcu_read_unlock();
}

void nohz_balance_exit_idle(rq *rq)
{
	WARN_ON_ONCE(rq != this_rq());
	if (likely(!rq->tick_stopped))
		return;
	rq->tick_stopped = 0;
	cpumask_clear_cpu(cpu_of(rq), &nohz_state.idle_cpu_set);
	atomic_dec(&nohz_state.nr_idle_cpus);
	set_cpu_sd_state_busy(cpu_of(rq));
}

void nohz_balance_enter_idle(int cpu)
{
	rq *rq = cpu_rq(cpu);

	WARN_ON_ONCE(cpu != smp_processor_id());
	if (!cpu_active(cpu))
		return;
	// The processor's own mark before the global one: a stats pass that
	// clears the global mark and misses this one sees the global mark set
	// again below.
	WRITE_ONCE(rq->blocked_load_pending, 1);
	smp_mb();
	if (rq->tick_stopped)
		goto out;
	// Alone in its partition (or only one processor): nobody to balance with.
	if (!rcu_access_pointer(rq->sd))
		return;
	rq->tick_stopped = 1;
	cpumask_set_cpu(cpu, &nohz_state.idle_cpu_set);
	atomic_inc(&nohz_state.nr_idle_cpus);
	// The set and count before next_update_needed: a kicker that sees the
	// request also sees this processor.
	smp_mb__after_atomic();
	set_cpu_sd_state_idle(cpu);
	WRITE_ONCE(nohz_state.next_update_needed, 1);
out:
	WRITE_ONCE(nohz_state.blocked_load_pending, 1);
}

// Refreshes an idle processor's blocked load; true while some remains.
static bool update_nohz_stats(rq *rq)
{
	int cpu = cpu_of(rq);

	if (!READ_ONCE(rq->blocked_load_pending))
		return false;
	if (!cpumask_test_cpu(cpu, &nohz_state.idle_cpu_set))
		return false;
	if (!time_after(jiffies, READ_ONCE(rq->blocked_load_tick)))
		return true;
	sched_balance_update_blocked_averages(cpu);
	return READ_ONCE(rq->blocked_load_pending);
}

void nohz_idle_balance(rq *this_rq, unsigned int flags)
{
	unsigned long now = jiffies;
	unsigned long next_balance = now + 60 * HZ;
	bool update_next = false, has_blocked = false;
	int this_cpu = cpu_of(this_rq);

	WARN_ON_ONCE((flags & KICK_MASK) == KICK_BALANCE);
	// Cleared before the walk: an idle entry during it sets them again and
	// is seen by the next pass.
	if (flags & KICK_STATS)
		WRITE_ONCE(nohz_state.blocked_load_pending, 0);
	if (flags & KICK_NEXT)
		WRITE_ONCE(nohz_state.next_update_needed, 0);
	smp_mb();

	// The balancing processor comes last.
	for (unsigned int i = 1; i <= nr_cpu_ids; i++) {
		int balance_cpu = (this_cpu + i) % nr_cpu_ids;

		if (!cpumask_test_cpu(balance_cpu, &nohz_state.idle_cpu_set))
			continue;
		if (!idle_cpu(balance_cpu))
			continue;
		// Work arrived here: leave the rest to a later pass.
		if (!idle_cpu(this_cpu) && need_resched()) {
			if (flags & KICK_STATS)
				has_blocked = true;
			if (flags & KICK_NEXT)
				WRITE_ONCE(nohz_state.next_update_needed, 1);
			goto abort;
		}
		rq *rq = cpu_rq(balance_cpu);
		if (flags & KICK_STATS)
			has_blocked |= update_nohz_stats(rq);
		if (time_after_eq(jiffies, rq->next_balance)) {
			rq_lock_state rf;

			rq_lock_irqsave(rq, &rf);
			update_rq_clock(rq);
			rq_unlock_irqrestore(rq, &rf);
			if (flags & KICK_BALANCE)
				sched_balance_domains(rq, IDLE);
		}
		if (time_after(next_balance, rq->next_balance)) {
			next_balance = rq->next_balance;
			update_next = true;
		}
	}
	if (update_next)
		WRITE_ONCE(nohz_state.next_balance, next_balance);
	if (flags & KICK_STATS)
		WRITE_ONCE(nohz_state.next_blocked, now + msecs_to_jiffies(32));	// a load half-life
abort:
	if (has_blocked)
		WRITE_ONCE(nohz_state.blocked_load_pending, 1);
}

void nohz_run_idle_balance(int cpu)
{
	unsigned int flags = atomic_fetch_andnot(KICK_NEWIDLE, &cpu_rq(cpu)->nohz_kick_flags);

	// Only a request of the newly-idle path, and nothing to run meanwhile.
	if (flags == KICK_NEWIDLE && !need_resched())
		nohz_idle_balance(cpu_rq(cpu), KICK_STATS);
}

// ---- Utilisation read-outs and the hierarchical task load ----

static inline u32 task_util(task_struct *p) { return READ_ONCE(p->se.avg.util_avg); }
static inline u32 task_util_est(task_struct *p) { return READ_ONCE(p->se.avg.util_est) & ~UTIL_AVG_UNCHANGED; }

// Subtraction that stops at 0.
template <typename T> static inline void sub_positive(T *v, T dec) { *v = *v > dec ? *v - dec : 0; }

unsigned long cpu_util(int cpu, task_struct *p, bool boost)
{
	cfs_rq *q = &cpu_rq(cpu)->fair_rq;
	unsigned long util = READ_ONCE(q->avg.util_avg);

	if (boost)
		util = max(util, static_cast<unsigned long>(READ_ONCE(q->avg.runnable_avg)));
	if (p && task_cpu(p) == cpu)
		sub_positive(&util, static_cast<unsigned long>(task_util(p)));
	if (sched_feat(UTIL_EST)) {
		unsigned long est = READ_ONCE(q->avg.util_est);

		if (p && (task_on_rq_queued(p) || get_current() == p))
			sub_positive(&est, static_cast<unsigned long>(task_util_est(p)));
		util = max(util, est);
	}
	return min(util, SCHED_CAPACITY_SCALE);
}

unsigned long cpu_util_cfs(int cpu)
{
	return cpu_util(cpu, nullptr, false);
}

unsigned long sched_cpu_util(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long util = cpu_util_cfs(cpu) + READ_ONCE(rq->rt_load_signal.util_avg) +
			     READ_ONCE(rq->dl_load_signal.util_avg);

	return min(util, SCHED_CAPACITY_SCALE);
}

// Brings hier_load of q and of the queues above it up to this jiffy: up to the
// first queue already current (or the root), then down again by each group
// entity's share of its parent queue.
static void update_cfs_rq_h_load(cfs_rq *q)
{
	unsigned long now = jiffies;
	schedulable_entity *se = q->group && q->group != &root_task_group ?
					 q->group->se[cpu_of(rq_of(q))] : nullptr;

	if (q->hier_load_stamp == now)
		return;
	WRITE_ONCE(q->hier_load_next, nullptr);
	for_each_sched_entity(se) {
		q = cfs_rq_of(se);
		WRITE_ONCE(q->hier_load_next, se);
		if (q->hier_load_stamp == now)
			break;
	}
	if (!se) {
		q->hier_load = READ_ONCE(q->avg.load_avg);
		q->hier_load_stamp = now;
	}
	while ((se = READ_ONCE(q->hier_load_next))) {
		u32 load = q->hier_load;

		load = load * se->avg.load_avg / (q->avg.load_avg + 1);
		q = se->own_cfs_rq;
		q->hier_load = load;
		q->hier_load_stamp = now;
	}
}

unsigned long task_h_load(task_struct *p)
{
	cfs_rq *q = task_cfs_rq(p);

	update_cfs_rq_h_load(q);
	return u32(p->se.avg.load_avg * q->hier_load / (q->avg.load_avg + 1));
}

// ---- Wake-up placement ----

// Scratch set of the idle scan.
DEFINE_PER_CPU(cpumask, select_rq_mask);

// Idle for placement: idle with nothing on its way, or running only
// idle-policy tasks.
static inline bool sched_idle_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	u32 nr = READ_ONCE(rq->nr_running);

	return nr && nr == READ_ONCE(rq->fair_rq.h_nr_idle);
}

static inline bool choose_idle_cpu(int cpu)
{
	return available_idle_cpu(cpu) || sched_idle_cpu(cpu);
}

// The waker counts how often it switches the task it wakes; the count halves
// every second.
static void record_wakee(task_struct *p)
{
	task_struct *curr = get_current();

	if (time_after(jiffies, curr->wake_flip_decay_time + HZ)) {
		curr->wake_flip_count >>= 1;
		curr->wake_flip_decay_time = jiffies;
	}
	if (curr->last_woken != p) {
		curr->last_woken = p;
		curr->wake_flip_count++;
	}
}

// A waker that serves many wakees (or a wakee woken by many) spreads its work:
// pulling each wakee next to the waker would pile them all up on one processor.
static bool wake_wide(task_struct *p)
{
	unsigned int master = get_current()->wake_flip_count;
	unsigned int slave = p->wake_flip_count;
	unsigned int factor = per_cpu(llc_size, smp_processor_id());

	if (master < slave) {
		unsigned int t = master;

		master = slave;
		slave = t;
	}
	return !(slave < factor || master < slave * factor);
}

// The affine choice by idleness; nr_cpu_ids when it has none.
static int wake_affine_idle(int this_cpu, int prev_cpu, bool sync)
{
	if (available_idle_cpu(this_cpu) && cpus_share_cache(this_cpu, prev_cpu))
		return available_idle_cpu(prev_cpu) ? prev_cpu : this_cpu;
	if (sync) {
		rq *rq = cpu_rq(this_cpu);
		u32 delayed = READ_ONCE(rq->fair_rq.h_nr_queued) - READ_ONCE(rq->fair_rq.h_nr_runnable);

		if (READ_ONCE(rq->nr_running) - delayed == 1)
			return this_cpu;
	}
	if (available_idle_cpu(prev_cpu))
		return prev_cpu;
	return nr_cpu_ids;
}

// The affine choice by load: this processor when, with the task added, it
// would still be less loaded than prev (which gets a bias in its favour).
static int wake_affine_weight(sched_domain *sd, task_struct *p, int this_cpu, int prev_cpu, bool sync)
{
	s64 this_eff_load = cpu_load(cpu_rq(this_cpu));

	if (sync) {
		unsigned long current_load = task_h_load(get_current());

		if (s64(current_load) > this_eff_load)
			return this_cpu;
		this_eff_load -= current_load;
	}
	s64 task_load = task_h_load(p);

	this_eff_load += task_load;
	if (sched_feat(WA_BIAS))
		this_eff_load *= 100;
	this_eff_load *= capacity_of(prev_cpu);

	s64 prev_eff_load = s64(cpu_load(cpu_rq(prev_cpu))) - task_load;
	if (sched_feat(WA_BIAS))
		prev_eff_load *= 100 + (sd->imbalance_pct - 100) / 2;
	prev_eff_load *= capacity_of(this_cpu);
	// A sync wake wins ties: the waker is about to sleep.
	if (sync)
		prev_eff_load += 1;
	return this_eff_load < prev_eff_load ? this_cpu : nr_cpu_ids;
}

static int wake_affine(sched_domain *sd, task_struct *p, int this_cpu, int prev_cpu, bool sync)
{
	int target = nr_cpu_ids;

	if (sched_feat(WA_IDLE))
		target = wake_affine_idle(this_cpu, prev_cpu, sync);
	if (sched_feat(WA_WEIGHT) && target == int(nr_cpu_ids))
		target = wake_affine_weight(sd, p, this_cpu, prev_cpu, sync);
	return target == this_cpu ? this_cpu : prev_cpu;
}

// ---- Placement of new and exec'ing tasks ----

// A processor's fair load, utilisation and runnable time without p, when p
// is there and has been accounted at least once.
static inline bool task_counted_on(task_struct *p, int cpu)
{
	return task_cpu(p) == cpu && READ_ONCE(p->se.avg.last_update_time);
}

static unsigned long cpu_load_without(rq *rq, task_struct *p)
{
	unsigned long load = cpu_load(rq);

	if (task_counted_on(p, cpu_of(rq)))
		sub_positive(&load, task_h_load(p));
	return load;
}

static unsigned long cpu_runnable_without(rq *rq, task_struct *p)
{
	unsigned long runnable = READ_ONCE(rq->fair_rq.avg.runnable_avg);

	if (task_counted_on(p, cpu_of(rq)))
		sub_positive(&runnable, static_cast<unsigned long>(p->se.avg.runnable_avg));
	return runnable;
}

static unsigned long cpu_util_without(int cpu, task_struct *p)
{
	return cpu_util(cpu, task_counted_on(p, cpu) ? p : nullptr, false);
}

// p would fit cpu: its utilisation leaves a fifth of the capacity.
static inline bool task_fits_cpu(task_struct *p, int cpu)
{
	unsigned long util = max(task_util(p), task_util_est(p));

	return util * 1280 < capacity_of(cpu) * 1024;
}

// The wake-up statistics of a group: what its processors would carry without p.
static void update_sg_wakeup_stats(sched_domain *sd, sched_group *group, group_lb_stats *sgs, task_struct *p)
{
	unsigned int i;

	*sgs = group_lb_stats{};
	if (sd->flags & SD_ASYM_CPUCAPACITY)
		sgs->misfit_load = 1;
	for_each_cpu_and(i, sched_group_span(group), p->allowed_ptr) {
		rq *rq = cpu_rq(i);
		unsigned int held = task_counted_on(p, i) && task_on_rq_queued(p);

		sgs->load += cpu_load_without(rq, p);
		sgs->util += cpu_util_without(i, p);
		sgs->runnable += cpu_runnable_without(rq, p);
		sgs->nr_fair_runnable += READ_ONCE(rq->fair_rq.h_nr_runnable) - held;
		unsigned int nr_running = READ_ONCE(rq->nr_running) - held;
		sgs->nr_running += nr_running;
		// Idle once p is gone: only the idle task or p itself runs there.
		if (!nr_running) {
			task_struct *curr = READ_ONCE(rq->curr);

			if ((curr == rq->idle || curr == p) && !READ_ONCE(rq->wakeups_pending))
				sgs->idle_cpu_count++;
		}
		if ((sd->flags & SD_ASYM_CPUCAPACITY) && sgs->misfit_load && task_fits_cpu(p, i))
			sgs->misfit_load = 0;
	}
	sgs->capacity = group->capacity->capacity;
	sgs->cpu_count = group->cpu_count;
	sgs->group_class = group_classify(sd->imbalance_pct, group, sgs);
	if (sgs->group_class == group_fully_busy || sgs->group_class == group_overloaded)
		sgs->average_load = sgs->load * SCHED_CAPACITY_SCALE / sgs->capacity;
}

// Whether candidate sgs is idler than the best so far (the first of equals stays).
static bool update_pick_idlest(sched_group *idlest, group_lb_stats *idlest_sgs, sched_group *group,
			       group_lb_stats *sgs)
{
	if (sgs->group_class < idlest_sgs->group_class)
		return true;
	if (sgs->group_class > idlest_sgs->group_class)
		return false;
	switch (sgs->group_class) {
	case group_overloaded:
	case group_fully_busy:
		return sgs->average_load < idlest_sgs->average_load;
	case group_misfit_task:
		return idlest->capacity->most_capacity < group->capacity->most_capacity;
	case group_has_spare:
		if (idlest_sgs->idle_cpu_count != sgs->idle_cpu_count)
			return idlest_sgs->idle_cpu_count < sgs->idle_cpu_count;
		return idlest_sgs->util > sgs->util;
	default:
		return false;
	}
}

// The least busy group of sd for p, or null when the local group is as good.
static sched_group *find_idlest_group(sched_domain *sd, task_struct *p, int this_cpu)
{
	sched_group *idlest = nullptr, *local = nullptr, *group = sd->groups;
	group_lb_stats local_sgs, tmp_sgs, idlest_sgs;

	idlest_sgs.group_class = group_overloaded;
	do {
		group_lb_stats *sgs;

		if (!cpumask_intersects(sched_group_span(group), p->allowed_ptr))
			continue;
		bool is_local = cpumask_test_cpu(this_cpu, sched_group_span(group));
		sgs = is_local ? &local_sgs : &tmp_sgs;
		if (is_local)
			local = group;
		update_sg_wakeup_stats(sd, group, sgs, p);
		if (!is_local && (!idlest || update_pick_idlest(idlest, &idlest_sgs, group, sgs))) {
			idlest = group;
			idlest_sgs = *sgs;
		}
	} while (group = group->next, group != sd->groups);

	if (!idlest)
		return nullptr;
	// Affinity keeps p off the local group.
	if (!local)
		return idlest;
	if (local_sgs.group_class < idlest_sgs.group_class)
		return nullptr;
	if (local_sgs.group_class > idlest_sgs.group_class)
		return idlest;

	switch (local_sgs.group_class) {
	case group_overloaded:
	case group_fully_busy: {
		unsigned long imbalance = SCHED_CAPACITY_SCALE * (sd->imbalance_pct - 100) / 100;

		if ((sd->flags & SD_NUMA) && idlest_sgs.average_load + imbalance >= local_sgs.average_load)
			return nullptr;
		if (idlest_sgs.average_load >= local_sgs.average_load + imbalance)
			return nullptr;
		if (100 * local_sgs.average_load <= sd->imbalance_pct * idlest_sgs.average_load)
			return nullptr;
		return idlest;
	}
	case group_misfit_task:
		if (local->capacity->most_capacity >= idlest->capacity->most_capacity)
			return nullptr;
		return idlest;
	case group_has_spare:
		if (local_sgs.idle_cpu_count >= idlest_sgs.idle_cpu_count)
			return nullptr;
		return idlest;
	default:
		return nullptr;
	}
}

// The least busy processor of a group: the idle one that went idle last, else
// the least loaded one.
static int find_idlest_group_cpu(sched_group *group, task_struct *p, int this_cpu)
{
	unsigned long min_load = ~0ul;
	u64 latest_idle_since = 0;
	int least_loaded_cpu = this_cpu;
	int shallowest_idle_cpu = -1;
	unsigned int i;

	if (group->cpu_count == 1)
		return cpumask_first(sched_group_span(group));
	for_each_cpu_and(i, sched_group_span(group), p->allowed_ptr) {
		rq *rq = cpu_rq(i);

		if (sched_idle_cpu(i))
			return i;
		if (available_idle_cpu(i)) {
			u64 since = READ_ONCE(rq->idle_since);

			if (since > latest_idle_since) {
				latest_idle_since = since;
				shallowest_idle_cpu = i;
			}
		} else if (shallowest_idle_cpu == -1) {
			unsigned long load = cpu_load(rq);

			if (load < min_load) {
				min_load = load;
				least_loaded_cpu = i;
			}
		}
	}
	return shallowest_idle_cpu != -1 ? shallowest_idle_cpu : least_loaded_cpu;
}

// The slow path: down from sd, into the least busy group and its least busy
// processor, then again from that processor's narrower domains.
static int find_idlest_cpu(sched_domain *sd, task_struct *p, int cpu, int prev_cpu, int sd_flag)
{
	int new_cpu = cpu;

	if (!cpumask_intersects(sched_domain_span(sd), p->allowed_ptr))
		return prev_cpu;
	// A new task's averages start now; anyone else's are brought up to date.
	if (!(sd_flag & SD_BALANCE_FORK))
		sync_entity_load_avg(&p->se);

	while (sd) {
		if (!(sd->flags & sd_flag)) {
			sd = sd->child;
			continue;
		}
		sched_group *group = find_idlest_group(sd, p, cpu);
		if (!group) {
			sd = sd->child;
			continue;
		}
		new_cpu = find_idlest_group_cpu(group, p, cpu);
		if (new_cpu == cpu) {
			sd = sd->child;
			continue;
		}
		// Again from the new processor's widest domain below this span.
		cpu = new_cpu;
		unsigned int weight = sd->span_count;
		sched_domain *tmp;
		sd = nullptr;
		for_each_domain(cpu, tmp) {
			if (weight <= tmp->span_count)
				break;
			if (tmp->flags & sd_flag)
				sd = tmp;
		}
	}
	return new_cpu;
}

// Scans the cache domain of target, within p's affinity, for an idle processor,
// starting after target; at most the level's scan count is looked at.
static int select_idle_cpu(task_struct *p, sched_domain *sd, int target)
{
	cpumask *cpus = this_cpu_ptr(&select_rq_mask);
	int nr = __INT_MAX__;

	cpumask_and(cpus, sched_domain_span(sd), p->allowed_ptr);
	if (sched_feat(SIS_UTIL)) {
		domain_shared_state *sds = rcu_dereference(per_cpu(llc_shared, target));

		if (sds) {
			nr = READ_ONCE(sds->idle_scan_count);
			if (!nr)
				return target;
		}
	}
	for (unsigned int i = 1; i <= nr_cpu_ids; i++) {
		int cpu = (target + i) % nr_cpu_ids;

		if (!cpumask_test_cpu(cpu, cpus))
			continue;
		if (!nr--)
			break;
		if (choose_idle_cpu(cpu))
			return cpu;
	}
	return target;
}

// An idle processor close to target (which the caller chose), else target.
static int select_idle_sibling(task_struct *p, int prev, int target)
{
	if (choose_idle_cpu(target))
		return target;
	if (prev != target && cpus_share_cache(prev, target) && choose_idle_cpu(prev))
		return prev;
	// A bound kernel thread waking a task on its own processor, as work
	// queues do: the task runs as soon as the thread sleeps.
	task_struct *curr = get_current();
	if (is_per_cpu_kthread(curr) && in_task() && prev == smp_processor_id() &&
	    this_rq()->nr_running <= 1)
		return prev;

	int recent = p->previous_wake_cpu;
	p->previous_wake_cpu = prev;
	if (recent != prev && recent != target && cpus_share_cache(recent, target) &&
	    choose_idle_cpu(recent) && cpumask_test_cpu(recent, p->allowed_ptr))
		return recent;

	sched_domain *sd = rcu_dereference(per_cpu(llc_domain, target));
	if (!sd)
		return target;
	return select_idle_cpu(p, sd, target);
}

static int select_task_rq_fair(task_struct *p, int prev_cpu, int wake_flags)
{
	bool sync = (wake_flags & WAKE_SYNC) && !(get_current()->flags & TASK_EXITING);
	int sd_flag = wake_flags & 0xF;
	int cpu = smp_processor_id();
	int new_cpu = prev_cpu;
	bool want_affine = false;
	sched_domain *tmp, *sd = nullptr;

	if (wake_flags & WAKE_TTWU) {
		record_wakee(p);
		if ((wake_flags & WAKE_CURRENT_CPU) && cpumask_test_cpu(cpu, p->allowed_ptr))
			return cpu;
		want_affine = !wake_wide(p) && cpumask_test_cpu(cpu, p->allowed_ptr);
	}

	rcu_read_lock();
	for_each_domain(cpu, tmp) {
		// The narrowest domain holding both the waker and prev decides.
		if (want_affine && (tmp->flags & SD_WAKE_AFFINE) &&
		    cpumask_test_cpu(prev_cpu, sched_domain_span(tmp))) {
			if (cpu != prev_cpu)
				new_cpu = wake_affine(tmp, p, cpu, prev_cpu, sync);
			sd = nullptr;
			break;
		}
		if (tmp->flags & sd_flag)
			sd = tmp;
		else if (!want_affine)
			break;
	}
	if (sd)
		new_cpu = find_idlest_cpu(sd, p, cpu, prev_cpu, sd_flag);
	else if (wake_flags & WAKE_TTWU)
		new_cpu = select_idle_sibling(p, prev_cpu, new_cpu);
	rcu_read_unlock();
	return new_cpu;
}

static void task_change_group_fair(task_struct *p)
{
	// Stand-in: no task groups yet; every task stays in the root group.
}

static task_struct *fair_server_pick_task(dl_entity *dl_se)
{
	return pick_task_fair(dl_se->server_rq);
}

void fair_server_init(rq *rq)
{
	init_dl_entity(&rq->fair_server);
	dl_server_init(&rq->fair_server, rq, fair_server_pick_task);
}

void init_cfs_rq(cfs_rq *q)
{
	q->timeline = RB_ROOT_CACHED;
	q->zero_vruntime = u64(-(1ll << 20));
}

// Links a group's queue (and, below the root group, its entity in the parent's
// queue) on one processor.
void init_tg_cfs_entry(task_group *tg, cfs_rq *q, schedulable_entity *se, int cpu,
		       schedulable_entity *parent)
{
	q->group = tg;
	q->owner_rq = cpu_rq(cpu);
	tg->cfs_rq[cpu] = q;
	tg->se[cpu] = se;
	if (!se)
		return;
	se->queue_cfs_rq = parent ? parent->own_cfs_rq : &cpu_rq(cpu)->fair_rq;
	se->depth = parent ? parent->depth + 1 : 0;
	se->own_cfs_rq = q;
	update_load_set(&se->load, NICE_0_LOAD);
	se->parent = parent;
}

DEFINE_SCHED_CLASS(fair) = {
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.wakeup_preempt = check_preempt_wakeup_fair,
	.balance = balance_fair,
	.pick_task = pick_task_fair,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_fair,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.before_switched_to = nullptr,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.reweight_task = reweight_task_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};
