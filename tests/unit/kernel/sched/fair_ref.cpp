// The reference fair queue: every rule restated over the whole entity array.
#include "fair_ref.h"

namespace fref {

// Products and sums that would leave 63 bits mark the run as unusable (the
// sequence was too wild for exact sums) instead of wrapping.
s64 queue::mul(s64 a, s64 b)
{
	u64 ua = a < 0 ? -u64(a) : u64(a), ub = b < 0 ? -u64(b) : u64(b);

	if (ua && ub > (1ull << 62) / ua)
		overflow = true;
	return s64(u64(a) * u64(b));
}

s64 queue::add(s64 a, s64 b)
{
	s64 r = s64(u64(a) + u64(b));

	if ((a < 0) == (b < 0) && (r < 0) != (a < 0))
		overflow = true;
	return r;
}

// The floor of the exact weighted mean of the counted entities; an empty queue
// keeps the last one.
s64 queue::avg()
{
	ent *low = nullptr;

	for (int i = 0; i < n; i++)
		if (counts(ents[i]) && (!low || ents[i].v < low->v))
			low = &ents[i];
	if (!low)
		return zero;
	s64 sum = 0, w = 0;
	for (int i = 0; i < n; i++) {
		if (!counts(ents[i]))
			continue;
		sum = add(sum, mul(ents[i].weight, ents[i].v - low->v));
		w += ents[i].weight;
	}
	zero = low->v + sum / w;	// sum >= 0: truncation is the floor
	return zero;
}

// v is eligible when it is not beyond the exact mean: sum w_i (v_i - v) >= 0.
bool queue::eligible(s64 v)
{
	s64 sum = 0;

	for (int i = 0; i < n; i++)
		if (counts(ents[i]))
			sum = add(sum, mul(ents[i].weight, add(ents[i].v, -v)));
	return sum >= 0;
}

u64 queue::min_slice()
{
	u64 m = ~0ull;

	for (int i = 0; i < n; i++)
		if (counts(ents[i]) && ents[i].slice < m)
			m = ents[i].slice;
	return m;
}

u64 queue::max_slice()
{
	u64 m = 0;

	for (int i = 0; i < n; i++)
		if (counts(ents[i]) && ents[i].slice > m)
			m = ents[i].slice;
	return m;
}

s64 queue::clamped_lag(const ent &e, s64 V)
{
	s64 limit = s64(vdelta(max_slice() + TICK_NS, e));
	s64 lag = V - e.v;

	if (lag > limit)
		lag = limit;
	if (lag < -limit)
		lag = -limit;
	return lag;
}

ent *queue::leftmost()
{
	ent *best = nullptr;

	for (int i = 0; i < n; i++) {
		ent &e = ents[i];
		if (e.in_tree && (!best || e.deadline < best->deadline ||
				  (e.deadline == best->deadline && e.seq < best->seq)))
			best = &e;
	}
	return best;
}

void queue::insert(ent &e)
{
	e.in_tree = true;
	e.seq = ++seq;
}

void queue::place(ent &e, int flags)
{
	s64 V = avg();

	if (!e.custom)
		e.slice = base_slice;
	u64 vslice = vdelta(e.slice, e);
	s64 lag = 0;
	if (nr_queued && e.saved_lag) {
		s64 L = 0;
		for (int i = 0; i < n; i++)
			if (counts(ents[i]))
				L += ents[i].weight;
		lag = mul(e.saved_lag, L + e.weight);
		if (!L)
			L = 1;
		lag /= L;
	}
	e.v = V - lag;
	if (e.rel) {
		e.deadline += e.v;
		e.rel = false;
		return;
	}
	if (flags & ENQ_INITIAL)
		vslice /= 2;
	e.deadline = add(e.v, s64(vslice));
}

bool queue::update_deadline(ent &e)
{
	if (e.v < e.deadline)
		return false;
	if (!e.custom)
		e.slice = base_slice;
	e.deadline = add(e.v, s64(vdelta(e.slice, e)));
	avg();
	return true;
}

void queue::protect_start(ent &e)
{
	u64 p = min_slice();

	if (p < e.slice) {
		s64 t = add(e.v, s64(vdelta(p, e)));
		e.protect_until = t < e.deadline ? t : e.deadline;
	} else {
		e.protect_until = e.deadline;
	}
}

void queue::protect_narrow(ent &e)
{
	s64 t = add(e.v, s64(vdelta(min_slice(), e)));

	if (t < e.protect_until)
		e.protect_until = t;
}

void queue::protect_cancel(ent &e)
{
	if (slice_protected(e))
		e.protect_until = e.v;
}

void queue::update_curr()
{
	ent *c = curr;

	if (!c)
		return;
	s64 delta = clock - c->exec_start;
	if (delta <= 0)
		return;
	c->exec_start = clock;
	c->sum_exec += u64(delta);
	c->v = add(c->v, s64(vdelta(u64(delta), *c)));
	bool r = update_deadline(*c);
	if (nr_queued == 1)
		return;
	if (r || !slice_protected(*c)) {
		resched = true;
		if (buddy == c)
			buddy = nullptr;
	}
}

ent *queue::pick_eevdf(bool protect)
{
	ent *first = leftmost();
	ent *c = curr;

	if (nr_queued == 1)
		return c && c->on_queue ? c : first;
	if (buddy && eligible(buddy->v))
		return buddy;
	if (c && !(c->on_queue && eligible(c->v)))
		c = nullptr;
	if (c && protect && slice_protected(*c))
		return c;
	ent *best = nullptr;
	for (int i = 0; i < n; i++) {
		ent &e = ents[i];
		if (!e.in_tree || !eligible(e.v))
			continue;
		if (!best || e.deadline < best->deadline ||
		    (e.deadline == best->deadline && e.seq < best->seq))
			best = &e;
	}
	if (!best || (c && c->deadline < best->deadline))
		return c;
	return best;
}

void queue::reweight(ent &e, u32 weight, u32 inv)
{
	s64 V = 0;
	bool prot = false;

	if (e.on_queue) {
		update_curr();
		V = avg();
		e.saved_lag = clamped_lag(e, V);
		e.deadline -= V;
		e.rel = true;
		if (&e == curr && slice_protected(e)) {
			e.protect_until -= V;
			prot = true;
		}
		nr_queued--;
		if (&e != curr)
			remove(e);
	}
	s64 w0 = e.weight;
	e.saved_lag = mul(e.saved_lag, w0) / weight;
	if (e.rel)
		e.deadline = mul(e.deadline, w0) / weight;
	if (prot)
		e.protect_until = mul(e.protect_until, w0) / weight;
	e.weight = weight;
	e.inv = inv;
	if (e.on_queue) {
		if (prot)
			e.protect_until += V;
		e.v = V - e.saved_lag;
		e.deadline += V;
		e.rel = false;
		if (&e != curr)
			insert(e);
		nr_queued++;
	}
}

void queue::enqueue(ent &e, int flags)
{
	if (flags & ENQ_DELAYED) {
		requeue_delayed(e);
		return;
	}
	u32 runnable = !(flags & ENQ_WAKEUP) && e.delayed ? 0 : 1;

	if (&e == curr)
		place(e, flags);
	update_curr();
	if (&e != curr)
		place(e, flags);
	nr_queued++;
	if (flags & ENQ_MIGRATED)
		e.exec_start = 0;
	if (&e != curr)
		insert(e);
	e.on_queue = true;
	h_runnable += runnable;
	h_queued++;
	h_idle += e.policy == POLICY_IDLE;
	nr_running++;
}

void queue::requeue_delayed(ent &e)
{
	update_entity_lag(e);
	if (e.saved_lag > 0) {
		nr_queued--;
		if (&e != curr)
			remove(e);
		e.saved_lag = 0;
		place(e, 0);
		if (&e != curr)
			insert(e);
		nr_queued++;
	}
	e.delayed = false;
	h_runnable++;
}

bool queue::dequeue_step(ent &e, int flags)
{
	update_curr();
	if (buddy == &e)
		buddy = nullptr;
	if (!(flags & DEQ_DELAYED)) {
		bool delay = (flags & DEQ_SLEEP) && !(flags & DEQ_SPECIAL);
		if (delay && !eligible(e.v)) {
			e.delayed = true;
			h_runnable--;
			return false;
		}
	}
	update_entity_lag(e);
	if (!(flags & DEQ_SLEEP)) {
		e.deadline -= e.v;
		e.rel = true;
	}
	if (&e != curr)
		remove(e);
	e.on_queue = false;
	nr_queued--;
	if (flags & DEQ_DELAYED) {
		e.delayed = false;
		h_runnable++;
		if (e.saved_lag > 0)
			e.saved_lag = 0;
	}
	return true;
}

int queue::dequeue_entities(ent &e, int flags)
{
	u32 runnable = (flags & (DEQ_SLEEP | DEQ_DELAYED)) || !e.delayed ? 1 : 0;

	if (!dequeue_step(e, flags))
		return -1;
	h_runnable -= runnable;
	h_queued--;
	h_idle -= e.policy == POLICY_IDLE;
	nr_running--;
	if (flags & DEQ_DELAYED)
		e.queued_state = 0;
	return 1;
}

void queue::set_next(ent &e, bool first)
{
	if (buddy == &e)
		buddy = nullptr;
	if (e.on_queue) {
		remove(e);
		if (first)
			protect_start(e);
	}
	e.exec_start = clock;
	curr = &e;
	e.sum_at_pick = e.sum_exec;
}

void queue::put_prev(ent &e)
{
	if (e.on_queue) {
		update_curr();
		insert(e);
	}
	curr = nullptr;
}

ent *queue::pick_task()
{
	for (;;) {
		if (!nr_queued)
			return nullptr;
		if (curr && curr->on_queue)
			update_curr();
		ent *se = pick_eevdf(true);
		if (!se->delayed)
			return se;
		dequeue_entities(*se, DEQ_SLEEP | DEQ_DELAYED);
	}
}

void queue::wakeup_preempt(ent &cur, ent &pse, int wake_flags)
{
	if (&cur == &pse || resched)
		return;
	bool cur_idle = cur.policy == POLICY_IDLE, p_idle = pse.policy == POLICY_IDLE;
	bool shorter = false;

	if (cur_idle && !p_idle) {
		shorter = true;
		goto preempt;
	}
	if (cur_idle != p_idle || pse.policy != POLICY_NORMAL)
		return;
	update_curr();
	shorter = pse.slice < cur.slice;
	if (!shorter && ((wake_flags & WAKE_FORK) || pse.delayed))
		return;
	for (;;) {
		ent *se2 = pick_eevdf(!shorter);
		if (se2 && se2->delayed) {
			dequeue_entities(*se2, DEQ_SLEEP | DEQ_DELAYED);
			se2 = nullptr;
		}
		if (se2 == &pse)
			goto preempt;
		if (se2 || !nr_queued)
			break;
	}
	protect_narrow(cur);
	return;
preempt:
	if (shorter)
		protect_cancel(cur);
	resched = true;
}

void queue::yield(ent &cur)
{
	if (nr_running == 1)
		return;
	if (buddy == &cur)
		buddy = nullptr;
	update_curr();
	if (eligible(cur.v)) {
		cur.v = cur.deadline;
		update_deadline(cur);
	}
}

}
