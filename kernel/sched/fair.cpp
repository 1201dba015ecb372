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

#include <vorna/bitops.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/rbtree_augmented.h>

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

int sched_balance_newidle(rq *rq, rq_lock_state *rf)
{
	// Stand-in: no load balancing yet; an idle processor pulls nothing.
	return 0;
}

static int select_task_rq_fair(task_struct *p, int prev_cpu, int wake_flags)
{
	// Stand-in: no wake-up placement yet; the task stays on its previous processor.
	return prev_cpu;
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

void init_sched_fair_class()
{
	// Stand-in: no load balancing yet; it has no boot state to set up.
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

void sched_balance_trigger(rq *rq)
{
	// Stand-in: no load balancing yet; the tick triggers none.
}

void nohz_run_idle_balance(int cpu)
{
	// Stand-in: no tickless idle balancing yet; an idle processor pulls nothing.
}

__weak void nohz_balance_enter_idle(int cpu)
{
	// Stand-in: no tickless idle balancing yet; there is no set to join.
}

__weak void nohz_balance_exit_idle(rq *rq)
{
	// Stand-in: no tickless idle balancing yet; there is no set to leave.
}

__weak void update_max_interval()
{
	// Stand-in: no periodic balancing yet; there is no interval to bound.
}

void update_group_capacity(sched_domain *sd, int cpu)
{
	// Stand-in: no load balancing yet; the groups keep the full capacity
	// the domain build gave them.
	(void)sd;
	(void)cpu;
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
