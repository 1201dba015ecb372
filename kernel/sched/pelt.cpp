// Per-entity load tracking (see pelt.h).
#include "pelt.h"

#include <arch/irqflags.h>
#include <vorna/math64.h>
#include <vorna/panic.h>
#include <vorna/sched_clock.h>

// Entry n: floor((2^32 - 1) * y^n), y = 2^(-1/32).
static constexpr u32 runnable_avg_yN_inv[32] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6, 0xe0ccdeeb, 0xdbfbb796,
	0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85, 0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46,
	0xb504f333, 0xb123f581, 0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80, 0x85aac367, 0x82cd8698,
};

static inline bool se_is_task(const schedulable_entity *se) { return !se->own_cfs_rq; }
static inline rq *rq_of(const cfs_rq *q) { return q->owner_rq; }

u64 decay_load(u64 val, u64 n)
{
	if (n > LOAD_AVG_MAX_N)
		return 0;
	u32 idx = static_cast<u32>(n);
	if (idx >= 32) {
		val >>= idx / 32;
		idx %= 32;
	}
	// (val * factor) >> 32, exact for all 64 bits of val.
	u64 factor = runnable_avg_yN_inv[idx];
	return (val >> 32) * factor + (((val & 0xffffffffu) * factor) >> 32);
}

u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	// d1: the rest of the first period, decayed by all periods; c2: the full
	// periods in between, 1024 * (y + ... + y^(periods-1)); d3: the new period.
	u32 c1 = static_cast<u32>(decay_load(d1, periods));
	u32 c2 = PELT_MIN_DIVIDER - static_cast<u32>(decay_load(LOAD_AVG_MAX, periods));
	return c1 + c2 + d3;
}

// Accounts the record up to now with load factor load, runnable count
// runnable and running flag running; true when a period boundary was crossed.
static bool accumulate_sum(u64 now, sched_avg *sa, unsigned long load, unsigned long runnable, int running)
{
	s64 delta = static_cast<s64>(now - sa->last_update_time);

	// The clock went back: start again from now.
	if (delta < 0) {
		sa->last_update_time = now;
		return false;
	}
	delta >>= 10;
	if (!delta)
		return false;
	sa->last_update_time += static_cast<u64>(delta) << 10;

	// Not queued: neither runnable nor running counts.
	if (!load)
		runnable = running = 0;

	u32 contrib = static_cast<u32>(delta);
	u64 d = static_cast<u64>(delta) + sa->period_fill;
	u64 periods = d / 1024;
	if (periods) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_sum = decay_load(sa->runnable_sum, periods);
		sa->util_sum = static_cast<u32>(decay_load(sa->util_sum, periods));
		d %= 1024;
		if (load)
			contrib = __accumulate_pelt_segments(periods, 1024 - sa->period_fill, static_cast<u32>(d));
	}
	sa->period_fill = static_cast<u32>(d);

	if (load)
		sa->load_sum += static_cast<u64>(load) * contrib;
	if (runnable)
		sa->runnable_sum += static_cast<u64>(runnable) * contrib << 10;
	if (running)
		sa->util_sum += contrib << 10;
	return periods;
}

static void accumulate_avg(sched_avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);

	sa->load_avg = static_cast<u32>(div_u64(static_cast<u64>(load) * sa->load_sum, divider));
	sa->runnable_avg = static_cast<u32>(div_u64(sa->runnable_sum, divider));
	sa->util_avg = sa->util_sum / divider;
}

int __update_load_avg_blocked_se(u64 now, schedulable_entity *se)
{
	if (accumulate_sum(now, &se->avg, 0, 0, 0)) {
		accumulate_avg(&se->avg, se->load.weight);
		return 1;
	}
	return 0;
}

int __update_load_avg_se(u64 now, cfs_rq *q, schedulable_entity *se)
{
	unsigned long runnable = 0;

	if (se->on_queue && !se->delayed)
		runnable = se_is_task(se) ? 1 : se->own_runnable;
	if (accumulate_sum(now, &se->avg, se->on_queue, runnable, q->running_entity == se)) {
		accumulate_avg(&se->avg, se->load.weight);
		if (sched_feat(UTIL_EST) && (se->avg.util_est & UTIL_AVG_UNCHANGED))
			se->avg.util_est &= ~UTIL_AVG_UNCHANGED;
		return 1;
	}
	return 0;
}

int __update_load_avg_cfs_rq(u64 now, cfs_rq *q)
{
	if (accumulate_sum(now, &q->avg, q->load.weight, q->h_nr_runnable, q->running_entity != nullptr)) {
		accumulate_avg(&q->avg, 1);
		return 1;
	}
	return 0;
}

int update_rt_rq_load_avg(u64 now, rq *rq, int running)
{
	if (accumulate_sum(now, &rq->rt_load_signal, running, running, running)) {
		accumulate_avg(&rq->rt_load_signal, 1);
		return 1;
	}
	return 0;
}

int update_dl_rq_load_avg(u64 now, rq *rq, int running)
{
	if (accumulate_sum(now, &rq->dl_load_signal, running, running, running)) {
		accumulate_avg(&rq->dl_load_signal, 1);
		return 1;
	}
	return 0;
}

u64 rq_clock_pelt(rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock_load_track - rq->saturated_idle_time;
}

// No bandwidth control yet, so a queue's clock never stops: it is the run
// queue's.
u64 cfs_rq_clock_pelt(cfs_rq *q) { return rq_clock_pelt(rq_of(q)); }

bool update_other_load_avgs(rq *rq)
{
	u64 now = rq_clock_pelt(rq);
	const scheduling_class *curr_class = rq->curr->class_ops;
	bool decayed = update_rt_rq_load_avg(now, rq, curr_class == &realtime_class_table);

	decayed |= update_dl_rq_load_avg(now, rq, curr_class == &deadline_class_table);
	return decayed;
}

// ---- Queues and entities ----

static inline u64 sub_sat(u64 a, u64 b) { return a > b ? a - b : 0; }
static inline u32 sub_sat32(u32 a, u32 b) { return a > b ? a - b : 0; }
static inline u32 add_clamp32(u32 a, s64 d) { return d < 0 ? sub_sat32(a, static_cast<u32>(-d)) : a + static_cast<u32>(d); }
static inline u64 add_clamp64(u64 a, s64 d) { return d < 0 ? sub_sat(a, static_cast<u64>(-d)) : a + static_cast<u64>(d); }
static inline u64 max64(u64 a, u64 b) { return a > b ? a : b; }

static void add_tg_cfs_propagate(cfs_rq *q, s64 runnable_sum)
{
	q->propagate_pending = 1;
	q->pending_runnable_sum += static_cast<int>(runnable_sum);
}

// The group's total load follows the queue's at most once a millisecond and
// only for a change above 1/64 of what it contributes.
static void update_tg_load_avg(cfs_rq *q)
{
	task_group *tg = q->group;
	int cpu = cpu_of(rq_of(q));

	if (!tg || tg == &root_task_group || !cpu_active(cpu))
		return;
	u64 now = sched_clock_cpu(cpu);
	if (now - q->tg_contrib_stamp < 1000000)
		return;
	s32 delta = static_cast<s32>(q->avg.load_avg - q->tg_load_avg_contrib);
	u32 magnitude = delta < 0 ? static_cast<u32>(-delta) : static_cast<u32>(delta);
	if (magnitude > q->tg_load_avg_contrib / 64) {
		atomic_add(delta, &tg->load_avg);
		q->tg_load_avg_contrib = q->avg.load_avg;
		q->tg_contrib_stamp = now;
	}
}

void enqueue_load_avg(cfs_rq *q, schedulable_entity *se)
{
	q->avg.load_avg += se->avg.load_avg;
	q->avg.load_sum += static_cast<u64>(se->load.weight) * se->avg.load_sum;
}

void dequeue_load_avg(cfs_rq *q, schedulable_entity *se)
{
	q->avg.load_avg = sub_sat32(q->avg.load_avg, se->avg.load_avg);
	q->avg.load_sum = sub_sat(q->avg.load_sum, static_cast<u64>(se->load.weight) * se->avg.load_sum);
	q->avg.load_sum = max64(q->avg.load_sum, static_cast<u64>(q->avg.load_avg) * PELT_MIN_DIVIDER);
}

void reweight_load_avg(schedulable_entity *se)
{
	se->avg.load_avg = static_cast<u32>(
		div_u64(static_cast<u64>(se->load.weight) * se->avg.load_sum, get_pelt_divider(&se->avg)));
}

void attach_entity_load_avg(cfs_rq *q, schedulable_entity *se)
{
	u32 divider = get_pelt_divider(&q->avg);

	// The entity takes the queue's place in the period, so that its sums
	// decay in step with the queue's.
	se->avg.last_update_time = q->avg.last_update_time;
	se->avg.period_fill = q->avg.period_fill;
	se->avg.util_sum = se->avg.util_avg * divider;
	se->avg.runnable_sum = static_cast<u64>(se->avg.runnable_avg) * divider;
	u64 load = static_cast<u64>(se->avg.load_avg) * divider;
	se->avg.load_sum = load > se->load.weight ? div_u64(load, se->load.weight) : 1;

	enqueue_load_avg(q, se);
	q->avg.util_avg += se->avg.util_avg;
	q->avg.util_sum += se->avg.util_sum;
	q->avg.runnable_avg += se->avg.runnable_avg;
	q->avg.runnable_sum += se->avg.runnable_sum;
	add_tg_cfs_propagate(q, static_cast<s64>(se->avg.load_sum));
}

void detach_entity_load_avg(cfs_rq *q, schedulable_entity *se)
{
	dequeue_load_avg(q, se);
	q->avg.util_avg = sub_sat32(q->avg.util_avg, se->avg.util_avg);
	q->avg.util_sum = sub_sat32(q->avg.util_sum, se->avg.util_sum);
	q->avg.util_sum = static_cast<u32>(max64(q->avg.util_sum, static_cast<u64>(q->avg.util_avg) * PELT_MIN_DIVIDER));
	q->avg.runnable_avg = sub_sat32(q->avg.runnable_avg, se->avg.runnable_avg);
	q->avg.runnable_sum = sub_sat(q->avg.runnable_sum, se->avg.runnable_sum);
	q->avg.runnable_sum = max64(q->avg.runnable_sum, static_cast<u64>(q->avg.runnable_avg) * PELT_MIN_DIVIDER);
	add_tg_cfs_propagate(q, -static_cast<s64>(se->avg.load_sum));
}

// Folds the load of entities that left without the lock, then ages the queue.
static bool update_cfs_rq_load_avg(u64 now, cfs_rq *q)
{
	sched_avg *sa = &q->avg;
	bool decayed = false;

	if (READ_ONCE(q->removed.nr)) {
		u32 divider = get_pelt_divider(sa);
		u32 removed_load, removed_util, removed_runnable;

		spin_lock(&q->removed.lock);
		removed_load = q->removed.load_avg;
		removed_util = q->removed.util_avg;
		removed_runnable = q->removed.runnable_avg;
		q->removed.load_avg = q->removed.util_avg = q->removed.runnable_avg = 0;
		q->removed.nr = 0;
		spin_unlock(&q->removed.lock);

		sa->load_avg = sub_sat32(sa->load_avg, removed_load);
		sa->load_sum = sub_sat(sa->load_sum, static_cast<u64>(removed_load) * divider);
		sa->load_sum = max64(sa->load_sum, static_cast<u64>(sa->load_avg) * PELT_MIN_DIVIDER);
		sa->util_avg = sub_sat32(sa->util_avg, removed_util);
		sa->util_sum = static_cast<u32>(sub_sat(sa->util_sum, static_cast<u64>(removed_util) * divider));
		sa->util_sum = static_cast<u32>(max64(sa->util_sum, static_cast<u64>(sa->util_avg) * PELT_MIN_DIVIDER));
		sa->runnable_avg = sub_sat32(sa->runnable_avg, removed_runnable);
		sa->runnable_sum = sub_sat(sa->runnable_sum, static_cast<u64>(removed_runnable) * divider);
		sa->runnable_sum = max64(sa->runnable_sum, static_cast<u64>(sa->runnable_avg) * PELT_MIN_DIVIDER);
		add_tg_cfs_propagate(q, -(static_cast<s64>(removed_runnable) * divider >> 10));
		decayed = true;
	}
	decayed |= __update_load_avg_cfs_rq(now, q);
	// The copy after the record: a lock-free reader that sees both equal has
	// a consistent value.
	smp_wmb();
	WRITE_ONCE(q->avg_update_copy, sa->last_update_time);
	return decayed;
}

static u64 cfs_rq_last_update_time(cfs_rq *q)
{
	return idle_clock_read(&q->avg.last_update_time, &q->avg_update_copy);
}

// A group entity takes over what changed in its own queue.
static bool propagate_entity_load_avg(schedulable_entity *se)
{
	if (se_is_task(se))
		return false;
	cfs_rq *g = se->own_cfs_rq;
	if (!g->propagate_pending)
		return false;
	g->propagate_pending = 0;

	cfs_rq *q = se->queue_cfs_rq;
	add_tg_cfs_propagate(q, g->pending_runnable_sum);
	u32 divider = get_pelt_divider(&q->avg);

	// Utilisation.
	if (g->avg.util_avg != se->avg.util_avg) {
		s64 delta_avg = static_cast<s64>(g->avg.util_avg) - se->avg.util_avg;
		u32 new_sum = g->avg.util_avg * divider;
		s64 delta_sum = static_cast<s64>(new_sum) - se->avg.util_sum;

		se->avg.util_avg = g->avg.util_avg;
		se->avg.util_sum = new_sum;
		q->avg.util_avg = add_clamp32(q->avg.util_avg, delta_avg);
		q->avg.util_sum = static_cast<u32>(add_clamp64(q->avg.util_sum, delta_sum));
		q->avg.util_sum = static_cast<u32>(max64(q->avg.util_sum, static_cast<u64>(q->avg.util_avg) * PELT_MIN_DIVIDER));
	}
	// Runnable.
	if (g->avg.runnable_avg != se->avg.runnable_avg) {
		s64 delta_avg = static_cast<s64>(g->avg.runnable_avg) - se->avg.runnable_avg;
		u64 new_sum = static_cast<u64>(g->avg.runnable_avg) * divider;
		s64 delta_sum = static_cast<s64>(new_sum - se->avg.runnable_sum);

		se->avg.runnable_avg = g->avg.runnable_avg;
		se->avg.runnable_sum = new_sum;
		q->avg.runnable_avg = add_clamp32(q->avg.runnable_avg, delta_avg);
		q->avg.runnable_sum = add_clamp64(q->avg.runnable_sum, delta_sum);
		q->avg.runnable_sum = max64(q->avg.runnable_sum, static_cast<u64>(q->avg.runnable_avg) * PELT_MIN_DIVIDER);
	}
	// Load.
	s64 r = g->pending_runnable_sum;
	if (!r)
		return true;
	g->pending_runnable_sum = 0;
	u64 runnable;
	if (r >= 0) {
		runnable = static_cast<u64>(r) + se->avg.load_sum;
		if (runnable > divider)
			runnable = divider;
	} else {
		u64 est = g->load.weight ? div_u64(g->avg.load_sum, g->load.weight) : 0;
		runnable = se->avg.load_sum < est ? se->avg.load_sum : est;
	}
	runnable = max64(runnable, se->avg.util_sum >> 10);
	u64 new_sum = static_cast<u64>(se->load.weight) * runnable;
	u32 new_avg = static_cast<u32>(div_u64(new_sum, divider));
	if (new_avg == se->avg.load_avg)
		return true;
	q->avg.load_avg = add_clamp32(q->avg.load_avg, static_cast<s64>(new_avg) - se->avg.load_avg);
	q->avg.load_sum = add_clamp64(q->avg.load_sum,
				      static_cast<s64>(new_sum - static_cast<u64>(se->load.weight) * se->avg.load_sum));
	se->avg.load_sum = runnable;
	se->avg.load_avg = new_avg;
	q->avg.load_sum = max64(q->avg.load_sum, static_cast<u64>(q->avg.load_avg) * PELT_MIN_DIVIDER);
	return true;
}

void update_load_avg(cfs_rq *q, schedulable_entity *se, int flags)
{
	u64 now = cfs_rq_clock_pelt(q);

	if (se->avg.last_update_time && !(flags & SKIP_AGE_LOAD))
		__update_load_avg_se(now, q, se);
	bool decayed = update_cfs_rq_load_avg(now, q);
	decayed |= propagate_entity_load_avg(se);

	if (!se->avg.last_update_time && (flags & DO_ATTACH)) {
		attach_entity_load_avg(q, se);
		update_tg_load_avg(q);
	} else if (flags & DO_DETACH) {
		detach_entity_load_avg(q, se);
		update_tg_load_avg(q);
	} else if (decayed && (flags & UPDATE_TG)) {
		update_tg_load_avg(q);
	}
}

void propagate_entity_cfs_rq(schedulable_entity *se)
{
	// No group queues yet (the leaf list is kept by group scheduling): the
	// ancestors' averages take the change.
	for (se = se->parent; se; se = se->parent)
		update_load_avg(se->queue_cfs_rq, se, UPDATE_TG);
}

void attach_entity_cfs_rq(schedulable_entity *se)
{
	cfs_rq *q = se->queue_cfs_rq;

	update_load_avg(q, se, sched_feat(ATTACH_AGE_LOAD) ? 0 : SKIP_AGE_LOAD);
	attach_entity_load_avg(q, se);
	update_tg_load_avg(q);
	propagate_entity_cfs_rq(se);
}

void detach_entity_cfs_rq(schedulable_entity *se)
{
	cfs_rq *q = se->queue_cfs_rq;

	if (!se->avg.last_update_time)
		return;
	update_load_avg(q, se, 0);
	detach_entity_load_avg(q, se);
	update_tg_load_avg(q);
	propagate_entity_cfs_rq(se);
}

void sync_entity_load_avg(schedulable_entity *se)
{
	__update_load_avg_blocked_se(cfs_rq_last_update_time(se->queue_cfs_rq), se);
}

void remove_entity_load_avg(schedulable_entity *se)
{
	cfs_rq *q = se->queue_cfs_rq;
	unsigned long flags;

	__update_load_avg_blocked_se(cfs_rq_last_update_time(q), se);
	local_irq_save(flags);
	spin_lock(&q->removed.lock);
	q->removed.nr++;
	q->removed.util_avg += se->avg.util_avg;
	q->removed.load_avg += se->avg.load_avg;
	q->removed.runnable_avg += se->avg.runnable_avg;
	spin_unlock(&q->removed.lock);
	local_irq_restore(flags);
}

// The old queue's clock stood still while its processor idled: age the
// entity by the idle time the queue has not accounted yet.
static void migrate_se_pelt_lag(schedulable_entity *se)
{
	if (!se->avg.load_sum && !se->avg.util_sum && !se->avg.runnable_sum) {
		WARN_ON_ONCE(se->avg.load_avg || se->avg.util_avg || se->avg.runnable_avg);
		return;
	}
	cfs_rq *q = se->queue_cfs_rq;
	rq *rq = rq_of(q);
	if (!is_idle_task(READ_ONCE(rq->curr)))
		return;
	// Without bandwidth control the queue's clock never stops, and it lags
	// the run queue's by nothing.
	u64 now = idle_clock_read(&rq->clock_load_track_idle, &rq->clock_load_track_idle_copy);
	u64 last = cfs_rq_last_update_time(q);
	if (now < last) {
		now = last;
	} else {
		u64 at_idle = idle_clock_read(&rq->clock_at_idle, &rq->clock_at_idle_copy);
		now += sched_clock_cpu(cpu_of(rq)) - at_idle;
	}
	__update_load_avg_blocked_se(now, se);
}

void migrate_task_rq_fair(task_struct *p, int new_cpu)
{
	schedulable_entity *se = &p->se;

	if (!task_on_rq_migrating(p)) {
		remove_entity_load_avg(se);
		migrate_se_pelt_lag(se);
	}
	// The new processor attaches it at the first enqueue.
	se->avg.last_update_time = 0;
}

void set_task_rq_fair(schedulable_entity *se, cfs_rq *prev, cfs_rq *next)
{
	if (!sched_feat(ATTACH_AGE_LOAD) || !se->avg.last_update_time || !prev)
		return;
	__update_load_avg_blocked_se(cfs_rq_last_update_time(prev), se);
	se->avg.last_update_time = cfs_rq_last_update_time(next);
}

void init_entity_runnable_average(schedulable_entity *se)
{
	se->avg = sched_avg{};
	// A new task counts as heavy until its history builds up.
	if (se_is_task(se))
		se->avg.load_avg = se->load.weight;
}

void post_init_entity_util_avg(task_struct *p)
{
	schedulable_entity *se = &p->se;
	cfs_rq *q = se->queue_cfs_rq;

	if (p->class_ops != &fair_class_table) {
		se->avg.last_update_time = cfs_rq_clock_pelt(q);
		return;
	}
	s32 cap = (static_cast<s32>(SCHED_CAPACITY_SCALE) - static_cast<s32>(q->avg.util_avg)) / 2;
	if (cap > 0) {
		if (q->avg.util_avg) {
			u64 util = div_u64(static_cast<u64>(q->avg.util_avg) * se->load.weight, q->avg.load_avg + 1);
			se->avg.util_avg = util < static_cast<u32>(cap) ? static_cast<u32>(util) : static_cast<u32>(cap);
		} else {
			se->avg.util_avg = static_cast<u32>(cap);
		}
	}
	se->avg.runnable_avg = se->avg.util_avg;
}

// A queue is fully decayed once it carries no load and no sums.
static bool cfs_rq_is_decayed(cfs_rq *q)
{
	if (q->load.weight || q->avg.load_sum || q->avg.util_sum || q->avg.runnable_sum)
		return false;
	WARN_ON_ONCE(q->avg.load_avg || q->avg.util_avg || q->avg.runnable_avg);
	return !q->tg_load_avg_contrib;
}

static bool update_blocked_queue(rq *rq, cfs_rq *q)
{
	if (update_cfs_rq_load_avg(cfs_rq_clock_pelt(q), q))
		update_tg_load_avg(q);
	schedulable_entity *se = q->group && q->group != &root_task_group ? q->group->se[cpu_of(rq)] : nullptr;
	if (se && (se->avg.load_avg || se->avg.util_avg || se->own_cfs_rq->propagate_pending))
		update_load_avg(se->queue_cfs_rq, se, UPDATE_TG);
	if (q->on_leaf_list && cfs_rq_is_decayed(q) && q != &rq->fair_rq) {
		list_del_init(&q->leaf_link);
		q->on_leaf_list = 0;
	}
	return !q->avg.load_avg && !q->avg.util_avg;
}

void sched_balance_update_blocked_averages(int cpu)
{
	rq *rq = cpu_rq(cpu);
	rq_lock_state rf;

	rq_lock_irqsave(rq, &rf);
	rq->blocked_load_tick = jiffies;
	update_rq_clock(rq);
	update_other_load_avgs(rq);
	bool done = !rq->rt_load_signal.util_avg && !rq->dl_load_signal.util_avg;

	// Children before parents; the root queue, which group scheduling puts
	// last on the list, is updated whether it is listed or not.
	list_head *pos, *n;
	for (pos = rq->leaf_cfs_list.next, n = pos->next; pos != &rq->leaf_cfs_list; pos = n, n = pos->next) {
		cfs_rq *q = container_of(pos, &cfs_rq::leaf_link);
		if (q != &rq->fair_rq && !update_blocked_queue(rq, q))
			done = false;
	}
	if (!update_blocked_queue(rq, &rq->fair_rq))
		done = false;
	if (done)
		rq->blocked_load_pending = 0;
	rq_unlock_irqrestore(rq, &rf);
}
