// High-resolution timers in low-resolution mode: per-processor clock slots,
// arming, cancelling and forwarding, and expiry from the tick (hard slots) and
// the HRTIMER soft interrupt (soft slots).
#include <arch/processor.h>
#include <vorna/hrtimer.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/string.h>
#include <vorna/timekeeping.h>

unsigned int hrtimer_resolution = 10000000;

hrtimer_cpu_state hrtimer_states[NR_CPUS];

namespace {

// A timer being moved between processors names this slot while no lock
// protects it; lockers spin until it names a real slot again.
hrtimer_cpu_state migration_state;
hrtimer_clock *const migration_clock = &migration_state.clocks[0];

constexpr int slot_clock_ids[HRTIMER_MAX_CLOCKS] = {
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
};

hrtimer_cpu_state *this_state() { return &hrtimer_states[smp_processor_id()]; }

hrtimer_restart hrtimer_dummy_timeout(hrtimer *) { return HRTIMER_NORESTART; }

unsigned int clock_index(int clock_id)
{
	switch (clock_id) {
	case CLOCK_MONOTONIC:
		return 0;
	case CLOCK_REALTIME:
		return 1;
	case CLOCK_BOOTTIME:
		return 2;
	case CLOCK_TAI:
		return 3;
	default:
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
		return 0;
	}
}

// Locks the state owning the timer's slot, following a timer that moves.
hrtimer_clock *lock_hrtimer_clock(const hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		hrtimer_clock *clock = READ_ONCE(timer->clock);
		if (clock != migration_clock) {
			raw_spin_lock_irqsave(&clock->cpu_state->lock, *flags);
			if (clock == READ_ONCE(timer->clock))
				return clock;
			raw_spin_unlock_irqrestore(&clock->cpu_state->lock, *flags);
		}
		cpu_relax();
	}
}

void unlock_hrtimer_clock(hrtimer_clock *clock, unsigned long flags)
{
	raw_spin_unlock_irqrestore(&clock->cpu_state->lock, flags);
}

// The current monotonic time; refreshes the offsets of the other clocks.
ktime_t update_offsets_now(hrtimer_cpu_state *state)
{
	hrtimer_clock *c = state->clocks;
	ktime_t now = ktime_get_update_offsets_now(&state->clock_set_seen, &c[1].offset, &c[2].offset,
						   &c[3].offset);

	c[5].offset = c[1].offset;
	c[6].offset = c[2].offset;
	c[7].offset = c[3].offset;
	return now;
}

// Earliest expiry (monotonic) over the slots of mask, skipping exclude.
ktime_t next_event_base(hrtimer_cpu_state *state, const hrtimer *exclude, unsigned int mask, ktime_t limit)
{
	ktime_t best = limit;

	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCKS; i++) {
		if (!(mask & state->active_mask & (1u << i)))
			continue;
		hrtimer_clock *clock = &state->clocks[i];
		timerqueue_node *next = timerqueue_getnext(&clock->active);
		if (!next)
			continue;
		hrtimer *timer = container_of(next, &hrtimer::node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, &hrtimer::node);
		}
		ktime_t expires = timer->node.expires - clock->offset;
		if (expires < best) {
			best = expires;
			if (!exclude) {
				if (timer->is_soft)
					state->soft_first_timer = timer;
				else
					state->first_timer = timer;
			}
		}
	}
	return best < 0 ? 0 : best;
}

ktime_t update_next_event(hrtimer_cpu_state *state)
{
	ktime_t soft = KTIME_MAX;

	if (!(state->flags & HRTIMER_SOFT_RAISED)) {
		state->soft_first_timer = nullptr;
		soft = next_event_base(state, nullptr, HRTIMER_SOFT_MASK, KTIME_MAX);
		state->soft_expires_next = soft;
	}
	state->first_timer = nullptr;
	ktime_t hard = next_event_base(state, nullptr, HRTIMER_HARD_MASK, KTIME_MAX);
	if (soft < hard) {
		state->first_timer = state->soft_first_timer;
		return soft;
	}
	return hard;
}

// Low-resolution mode has no event device to program: the tick runs the
// queues, so only the next expiry is kept up to date.
void force_reprogram(hrtimer_cpu_state *state, bool skip_equal)
{
	ktime_t next = update_next_event(state);

	if (skip_equal && next == state->expires_next)
		return;
	state->expires_next = next;
}

void reprogram(hrtimer *timer)
{
	hrtimer_clock *clock = timer->clock;
	hrtimer_cpu_state *state = clock->cpu_state;
	WARN_ON_ONCE(timer->node.expires < 0);
	ktime_t t = timer->node.expires - clock->offset;

	if (t < 0)
		t = 0;
	if (timer->is_soft) {
		if ((state->flags & HRTIMER_SOFT_RAISED) || t >= state->soft_expires_next)
			return;
		state->soft_first_timer = timer;
		state->soft_expires_next = t;
		if (t >= state->expires_next)
			return;
	}
	if (state != this_state() || t >= state->expires_next || (state->flags & HRTIMER_IN_EXPIRY_IRQ))
		return;
	state->first_timer = timer;
	state->expires_next = t;
}

bool enqueue_hrtimer(hrtimer *timer, hrtimer_clock *clock)
{
	WARN_ON_ONCE(!(clock->cpu_state->flags & HRTIMER_ONLINE));
	clock->cpu_state->active_mask |= 1u << clock->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&clock->active, &timer->node);
}

void remove_hrtimer(hrtimer *timer, hrtimer_clock *clock, u8 newstate, bool reprog)
{
	u8 state = timer->state;

	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&clock->active, &timer->node))
		clock->cpu_state->active_mask &= ~(1u << clock->index);
	if (reprog && timer == clock->cpu_state->first_timer)
		force_reprogram(clock->cpu_state, true);
}

// Runs the due timers of the slots in mask; the state lock is held and
// dropped around each callback.
void run_queues(hrtimer_cpu_state *state, ktime_t now, unsigned long flags, unsigned int mask)
{
	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCKS; i++) {
		if (!(state->active_mask & mask & (1u << i)))
			continue;
		hrtimer_clock *clock = &state->clocks[i];
		ktime_t basenow = now + clock->offset;
		timerqueue_node *node;

		while ((node = timerqueue_getnext(&clock->active))) {
			hrtimer *timer = container_of(node, &hrtimer::node);
			if (basenow < timer->soft_expires)
				break;
			write_seqcount_begin(&clock->seq);
			WRITE_ONCE(clock->running, timer);
			write_seqcount_end(&clock->seq);
			remove_hrtimer(timer, clock, HRTIMER_STATE_INACTIVE, false);
			hrtimer_restart (*fn)(hrtimer *) = timer->callback;
			raw_spin_unlock_irqrestore(&state->lock, flags);
			hrtimer_restart restart = fn(timer);
			raw_spin_lock_irq(&state->lock);
			if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
				enqueue_hrtimer(timer, clock);
			write_seqcount_begin(&clock->seq);
			WARN_ON_ONCE(clock->running != timer);
			WRITE_ONCE(clock->running, nullptr);
			write_seqcount_end(&clock->seq);
		}
	}
}

void raise_hrtimer_softirq(hrtimer_cpu_state *state)
{
	state->soft_expires_next = KTIME_MAX;
	state->flags |= HRTIMER_SOFT_RAISED;
	raise_softirq_irqoff(HRTIMER_SOFTIRQ);
}

} // namespace

ktime_t ktime_add_safe(ktime_t a, ktime_t b)
{
	ktime_t sum = static_cast<ktime_t>(static_cast<u64>(a) + static_cast<u64>(b));

	if (sum < 0 || sum < a || sum < b)
		return KTIME_MAX;
	return sum;
}

s64 __ktime_divns(s64 value, s64 divisor)
{
	bool negative = value < 0;
	u64 magnitude = negative ? -static_cast<u64>(value) : static_cast<u64>(value);
	u64 div = static_cast<u64>(divisor);
	unsigned int shift = 0;

	while (div >> 32) {
		div >>= 1;
		shift++;
	}
	magnitude >>= shift;
	u64 quotient = magnitude / static_cast<u32>(div);
	return negative ? -static_cast<s64>(quotient) : static_cast<s64>(quotient);
}

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode)
{
	memset(timer, 0, sizeof(*timer));
	// Relative real-time timers do not follow setting the clock.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	unsigned int index = clock_index(clock_id) + ((mode & HRTIMER_MODE_SOFT) ? 4 : 0);
	timer->is_soft = !!(mode & HRTIMER_MODE_SOFT);
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
	timer->clock = &this_state()->clocks[index];
	timerqueue_init(&timer->node);
	if (WARN_ON_ONCE(!callback))
		callback = hrtimer_dummy_timeout;
	timer->callback = callback;
}

void hrtimer_setup_on_stack(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id,
			    unsigned int mode)
{
	hrtimer_setup(timer, callback, clock_id, mode);
}

hrtimer_restart hrtimer_wakeup(hrtimer *timer)
{
	hrtimer_sleeper *sl = container_of(timer, &hrtimer_sleeper::timer);
	task_struct *task = sl->task;

	sl->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_setup_sleeper_on_stack(hrtimer_sleeper *sl, int clock_id, unsigned int mode)
{
	hrtimer_setup(&sl->timer, hrtimer_wakeup, clock_id, mode);
	sl->task = get_current();
}

void hrtimer_sleeper_start_expires(hrtimer_sleeper *sl, unsigned int mode)
{
	ktime_t soft = hrtimer_get_softexpires(&sl->timer);

	hrtimer_start_range_ns(&sl->timer, soft, static_cast<u64>(hrtimer_get_expires(&sl->timer) - soft), mode);
}

void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack, unsigned int mode)
{
	unsigned long flags;

	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) != !timer->is_soft);
	hrtimer_clock *clock = lock_hrtimer_clock(timer, &flags);
	hrtimer_cpu_state *state = clock->cpu_state;
	hrtimer_cpu_state *local = this_state();
	bool keep_local = state == local && state->first_timer == timer && (local->flags & HRTIMER_ONLINE);

	if (timer->state & HRTIMER_STATE_ENQUEUED)
		remove_hrtimer(timer, clock, HRTIMER_STATE_ENQUEUED, state == local && !keep_local);

	if (mode & HRTIMER_MODE_REL)
		time = ktime_add_safe(time, __hrtimer_cb_get_time(clock->clock_id));
	timer->soft_expires = time;
	timer->node.expires = slack > static_cast<u64>(KTIME_MAX) ? KTIME_MAX
				: ktime_add_safe(time, static_cast<ktime_t>(slack));

	if (keep_local) {
		enqueue_hrtimer(timer, clock);
		if (!(state->flags & HRTIMER_IN_EXPIRY_IRQ))
			force_reprogram(state, true);
		unlock_hrtimer_clock(clock, flags);
		return;
	}

	// No timer migration: the timer goes to the arming processor, unless its
	// callback runs now on another one.
	hrtimer_clock *target = &local->clocks[clock->index];
	if (target != clock && clock->running != timer) {
		WRITE_ONCE(timer->clock, migration_clock);
		raw_spin_unlock(&state->lock);
		raw_spin_lock(&local->lock);
		WRITE_ONCE(timer->clock, target);
		clock = target;
	}
	bool first = enqueue_hrtimer(timer, clock);
	if (first && !(clock->cpu_state->flags & HRTIMER_IN_EXPIRY_IRQ))
		reprogram(timer);
	unlock_hrtimer_clock(clock, flags);
}

int hrtimer_try_to_cancel(hrtimer *timer)
{
	unsigned long flags;
	int ret = 0;

	if (!hrtimer_active(timer))
		return 0;
	hrtimer_clock *clock = lock_hrtimer_clock(timer, &flags);
	if (clock->running == timer) {
		ret = -1;
	} else if (timer->state & HRTIMER_STATE_ENQUEUED) {
		remove_hrtimer(timer, clock, HRTIMER_STATE_INACTIVE, clock->cpu_state == this_state());
		ret = 1;
	}
	unlock_hrtimer_clock(clock, flags);
	return ret;
}

int hrtimer_cancel(hrtimer *timer)
{
	int ret;

	while ((ret = hrtimer_try_to_cancel(timer)) < 0) {
		while (hrtimer_active(timer))
			cpu_relax();
	}
	return ret;
}

bool hrtimer_active(const hrtimer *timer)
{
	hrtimer_clock *clock;
	unsigned int seq;

	do {
		clock = READ_ONCE(timer->clock);
		seq = read_seqcount_begin(&clock->seq);
		if (READ_ONCE(timer->state) != HRTIMER_STATE_INACTIVE || READ_ONCE(clock->running) == timer)
			return true;
	} while (read_seqcount_retry(&clock->seq, seq) || clock != READ_ONCE(timer->clock));
	return false;
}

u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = now - timer->node.expires;
	u64 overruns = 1;

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < static_cast<ktime_t>(hrtimer_resolution))
		interval = hrtimer_resolution;
	if (delta >= interval) {
		s64 steps = __ktime_divns(delta, interval);
		timer->node.expires += steps * interval;
		timer->soft_expires += steps * interval;
		if (timer->node.expires > now)
			return static_cast<u64>(steps);
		overruns = static_cast<u64>(steps) + 1;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->soft_expires = ktime_add_safe(timer->soft_expires, interval);
	return overruns;
}

ktime_t __hrtimer_cb_get_time(int clock_id)
{
	unsigned int seen = ~0u;
	ktime_t offs[3] = {};
	ktime_t now = ktime_get_update_offsets_now(&seen, &offs[0], &offs[1], &offs[2]);
	unsigned int index = clock_index(clock_id);

	return index ? now + offs[index - 1] : now;
}

ktime_t hrtimer_cb_get_time(const hrtimer *timer)
{
	return __hrtimer_cb_get_time(READ_ONCE(timer->clock)->clock_id);
}

ktime_t __hrtimer_get_remaining(const hrtimer *timer, bool adjust)
{
	(void)adjust;
	unsigned long flags;
	hrtimer_clock *clock = lock_hrtimer_clock(timer, &flags);
	ktime_t rem = timer->node.expires - __hrtimer_cb_get_time(clock->clock_id);

	unlock_hrtimer_clock(clock, flags);
	return rem;
}

ktime_t hrtimer_get_next_event()
{
	hrtimer_cpu_state *state = this_state();
	unsigned long flags;
	ktime_t next = KTIME_MAX;

	raw_spin_lock_irqsave(&state->lock, flags);
	if (!(state->flags & HRTIMER_HRES_ACTIVE))
		next = update_next_event(state);
	raw_spin_unlock_irqrestore(&state->lock, flags);
	return next;
}

void hrtimer_run_softirq()
{
	hrtimer_cpu_state *state = this_state();
	unsigned long flags;

	raw_spin_lock_irqsave(&state->lock, flags);
	ktime_t now = update_offsets_now(state);
	run_queues(state, now, flags, HRTIMER_SOFT_MASK);
	state->flags &= ~HRTIMER_SOFT_RAISED;
	state->soft_first_timer = nullptr;
	next_event_base(state, nullptr, HRTIMER_SOFT_MASK, KTIME_MAX);
	if (state->soft_first_timer)
		reprogram(state->soft_first_timer);
	raw_spin_unlock_irqrestore(&state->lock, flags);
}

void hrtimer_run_queues()
{
	hrtimer_cpu_state *state = this_state();
	unsigned long flags;

	if (state->flags & HRTIMER_HRES_ACTIVE)
		return;
	raw_spin_lock_irqsave(&state->lock, flags);
	ktime_t now = update_offsets_now(state);
	if (now >= state->soft_expires_next)
		raise_hrtimer_softirq(state);
	run_queues(state, now, flags, HRTIMER_HARD_MASK);
	raw_spin_unlock_irqrestore(&state->lock, flags);
}

int hrtimers_prepare_cpu(unsigned int cpu)
{
	hrtimer_cpu_state *state = &hrtimer_states[cpu];

	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCKS; i++) {
		hrtimer_clock *clock = &state->clocks[i];
		clock->cpu_state = state;
		clock->index = i;
		clock->clock_id = slot_clock_ids[i];
		clock->seq.sequence = 0;
		clock->running = nullptr;
		timerqueue_init_head(&clock->active);
	}
	state->cpu = cpu;
	// Offsets are copied at the first refresh.
	state->clock_set_seen = ~0u;
	return 0;
}

int hrtimers_cpu_starting(unsigned int cpu)
{
	hrtimer_cpu_state *state = &hrtimer_states[cpu];

	state->active_mask = 0;
	state->flags &= ~(HRTIMER_HRES_ACTIVE | HRTIMER_HANG_SEEN);
	state->flags |= HRTIMER_ONLINE;
	state->first_timer = nullptr;
	state->soft_first_timer = nullptr;
	state->expires_next = KTIME_MAX;
	state->soft_expires_next = KTIME_MAX;
	return 0;
}

void hrtimers_init()
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		hrtimers_prepare_cpu(cpu);
	hrtimers_cpu_starting(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

// Refreshes this processor's offsets and next expiry.
static void retrigger_next_event(void *)
{
	hrtimer_cpu_state *state = this_state();

	raw_spin_lock(&state->lock);
	update_offsets_now(state);
	state->expires_next = update_next_event(state);
	raw_spin_unlock(&state->lock);
}

void hrtimers_resume_local()
{
	unsigned long flags;

	local_irq_save(flags);
	retrigger_next_event(nullptr);
	local_irq_restore(flags);
}

void clock_was_set(unsigned int bases)
{
	// In low-resolution mode without tickless idle every processor refreshes
	// its offsets on its next tick; nothing needs interrupting.
	(void)bases;
}

void clock_was_set_delayed()
{
	clock_was_set(HRTIMER_WALL_MASK);
}
