// High-resolution timers: per-processor clock slots, arming, cancelling and
// forwarding, the choice and programming of the next event, expiry from the
// tick (low-resolution mode), from the expiry interrupt (high-resolution mode)
// and from the HRTIMER soft interrupt, clock setting, and the sleeps built on
// timers that wake a task.
#include <arch/processor.h>
#include <vorna/clockchips.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/kstrtox.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/restart_record.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/tick.h>
#include <vorna/time.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/timerfd.h>
#include <vorna/workqueue.h>

unsigned int hrtimer_resolution = 10000000;
bool hrtimer_hres_enabled = true;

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

// Expiry passes of one interrupt before the hang brake, and the brake's limit.
constexpr int HRTIMER_EXPIRY_PASSES = 3;
constexpr ktime_t HRTIMER_MAX_HANG_DELAY = 100000000;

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

// The current monotonic time; refreshes the offsets of the other clocks when
// the timekeeper's clock-set sequence moved. State lock held.
ktime_t hrtimer_update_base(hrtimer_cpu_state *state)
{
	hrtimer_clock *c = state->clocks;
	ktime_t now = ktime_get_update_offsets_now(&state->clock_set_seen, &c[1].offset, &c[2].offset,
						   &c[3].offset);

	c[5].offset = c[1].offset;
	c[6].offset = c[2].offset;
	c[7].offset = c[3].offset;
	return now;
}

void hrtimer_program_device(hrtimer_cpu_state *state, ktime_t next)
{
	// While a hang is braked, its safety delay stays programmed.
	if ((state->flags & HRTIMER_HRES_ACTIVE) && !(state->flags & HRTIMER_HANG_SEEN))
		tick_program_event(next, 1);
}

void raise_hrtimer_softirq(hrtimer_cpu_state *state)
{
	state->soft_expires_next = KTIME_MAX;
	state->flags |= HRTIMER_SOFT_RAISED;
	if (static_branch_unlikely(&force_irqthreads_key))
		raise_ktimers_thread(HRTIMER_SOFTIRQ);
	else
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
}

} // namespace

// Earliest expiry (monotonic) over the slots of mask, skipping exclude; without
// exclude the winner is recorded as the state's first (soft) timer.
ktime_t __hrtimer_next_event_base(hrtimer_cpu_state *state, const hrtimer *exclude, unsigned int mask,
				  ktime_t limit)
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

// The next event over all slots; refreshes the first timers and, unless the
// soft interrupt is pending, soft_expires_next.
ktime_t hrtimer_update_next_event(hrtimer_cpu_state *state)
{
	ktime_t soft = KTIME_MAX;

	if (!(state->flags & HRTIMER_SOFT_RAISED)) {
		state->soft_first_timer = nullptr;
		soft = __hrtimer_next_event_base(state, nullptr, HRTIMER_SOFT_MASK, KTIME_MAX);
		state->soft_expires_next = soft;
	}
	state->first_timer = nullptr;
	ktime_t hard = __hrtimer_next_event_base(state, nullptr, HRTIMER_HARD_MASK, KTIME_MAX);
	if (soft < hard) {
		state->first_timer = state->soft_first_timer;
		return soft;
	}
	return hard;
}

// Re-evaluates the next event of a state and programs it; in low-resolution
// mode only the bookkeeping changes, the tick runs the queues.
void hrtimer_force_reprogram(hrtimer_cpu_state *state, bool skip_equal)
{
	ktime_t next = hrtimer_update_next_event(state);

	if (skip_equal && next == state->expires_next)
		return;
	state->expires_next = next;
	hrtimer_program_device(state, next);
}

// A timer became the first of its slot: make it the next event when it is
// earlier than the current one.
void hrtimer_reprogram(hrtimer *timer)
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
	// Another processor's device cannot be programmed from here, and the
	// expiry interrupt re-evaluates on its own.
	if (state != this_state() || t >= state->expires_next || (state->flags & HRTIMER_IN_EXPIRY_IRQ))
		return;
	state->first_timer = timer;
	state->expires_next = t;
	hrtimer_program_device(state, t);
}

bool enqueue_hrtimer(hrtimer *timer, hrtimer_clock *clock)
{
	WARN_ON_ONCE(!(clock->cpu_state->flags & HRTIMER_ONLINE));
	clock->cpu_state->active_mask |= 1u << clock->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&clock->active, &timer->node);
}

// A remote removal never reprograms: the remote processor's next interrupt
// finds nothing and re-evaluates.
void __remove_hrtimer(hrtimer *timer, hrtimer_clock *clock, u8 newstate, bool reprogram)
{
	u8 state = timer->state;

	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&clock->active, &timer->node))
		clock->cpu_state->active_mask &= ~(1u << clock->index);
	if (reprogram && timer == clock->cpu_state->first_timer)
		hrtimer_force_reprogram(clock->cpu_state, true);
}

namespace {

// Whether the timer would become the first event of new_clock's processor,
// whose device cannot be programmed from here.
bool hrtimer_check_target(const hrtimer *timer, const hrtimer_clock *new_clock)
{
	return timer->node.expires - new_clock->offset < new_clock->cpu_state->expires_next;
}

// Chooses the slot an armed timer is queued on, moving the timer there; the
// lock of clock is held on entry, that of the result on return.
hrtimer_clock *switch_hrtimer_clock(hrtimer *timer, hrtimer_clock *clock, bool pinned)
{
	hrtimer_cpu_state *local = this_state();
	hrtimer_cpu_state *target = local;

	if (READ_ONCE(migration_on) && !pinned)
		target = &hrtimer_states[get_nohz_timer_target()];
	for (;;) {
		hrtimer_clock *new_clock = &target->clocks[clock->index];

		if (new_clock == clock) {
			if (target != local && hrtimer_check_target(timer, new_clock)) {
				target = local;
				continue;
			}
			return clock;
		}
		// A running timer stays where its callback runs.
		if (READ_ONCE(clock->running) == timer)
			return clock;
		WRITE_ONCE(timer->clock, migration_clock);
		raw_spin_unlock(&clock->cpu_state->lock);
		raw_spin_lock(&target->lock);
		if (target != local && hrtimer_check_target(timer, new_clock)) {
			raw_spin_unlock(&target->lock);
			raw_spin_lock(&clock->cpu_state->lock);
			WRITE_ONCE(timer->clock, clock);
			target = local;
			continue;
		}
		WRITE_ONCE(timer->clock, new_clock);
		return new_clock;
	}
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

void __hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode)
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

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode)
{
	__hrtimer_setup(timer, callback, clock_id, mode);
}

void hrtimer_setup_on_stack(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id,
			    unsigned int mode)
{
	__hrtimer_setup(timer, callback, clock_id, mode);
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
	__hrtimer_setup(&sl->timer, hrtimer_wakeup, clock_id, mode);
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
	// Re-arming this processor's first timer reprograms once, not on removal
	// and again on enqueue.
	bool keep_local = state == local && state->first_timer == timer && (local->flags & HRTIMER_ONLINE);

	if (timer->state & HRTIMER_STATE_ENQUEUED)
		__remove_hrtimer(timer, clock, HRTIMER_STATE_ENQUEUED, state == local && !keep_local);

	if (mode & HRTIMER_MODE_REL)
		time = ktime_add_safe(time, __hrtimer_cb_get_time(clock->clock_id));
	timer->soft_expires = time;
	timer->node.expires = slack > static_cast<u64>(KTIME_MAX) ? KTIME_MAX
				: ktime_add_safe(time, static_cast<ktime_t>(slack));

	if (keep_local) {
		enqueue_hrtimer(timer, clock);
		if (!(state->flags & HRTIMER_IN_EXPIRY_IRQ))
			hrtimer_force_reprogram(state, true);
		unlock_hrtimer_clock(clock, flags);
		return;
	}

	clock = switch_hrtimer_clock(timer, clock, mode & HRTIMER_MODE_PINNED);
	bool first = enqueue_hrtimer(timer, clock);
	if (first && !(clock->cpu_state->flags & HRTIMER_IN_EXPIRY_IRQ))
		hrtimer_reprogram(timer);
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
		__remove_hrtimer(timer, clock, HRTIMER_STATE_INACTIVE, clock->cpu_state == this_state());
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
		next = hrtimer_update_next_event(state);
	raw_spin_unlock_irqrestore(&state->lock, flags);
	return next;
}

// Runs the due timers of the slots in mask; the state lock is held and
// dropped around each callback, restoring the caller's interrupt state.
void __hrtimer_run_queues(hrtimer_cpu_state *state, ktime_t now, unsigned long flags, unsigned int mask)
{
	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCKS; i++) {
		if (!(state->active_mask & mask & (1u << i)))
			continue;
		hrtimer_clock *clock = &state->clocks[i];
		ktime_t basenow = now + clock->offset;
		timerqueue_node *node;

		while ((node = timerqueue_getnext(&clock->active))) {
			hrtimer *timer = container_of(node, &hrtimer::node);
			// Queued by hard expiry: a later timer whose window opened
			// earlier waits for this one.
			if (basenow < timer->soft_expires)
				break;
			write_seqcount_begin(&clock->seq);
			WRITE_ONCE(clock->running, timer);
			write_seqcount_end(&clock->seq);
			__remove_hrtimer(timer, clock, HRTIMER_STATE_INACTIVE, false);
			hrtimer_restart (*fn)(hrtimer *) = timer->callback;
			raw_spin_unlock_irqrestore(&state->lock, flags);
			hrtimer_restart restart = fn(timer);
			raw_spin_lock_irq(&state->lock);
			// A callback that re-armed its timer has queued it already.
			if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
				enqueue_hrtimer(timer, clock);
			write_seqcount_begin(&clock->seq);
			WARN_ON_ONCE(clock->running != timer);
			WRITE_ONCE(clock->running, nullptr);
			write_seqcount_end(&clock->seq);
		}
	}
}

void hrtimer_interrupt(clockevent_device *dev)
{
	hrtimer_cpu_state *state = this_state();
	unsigned long flags;
	int passes = 0;

	BUG_ON(!(state->flags & HRTIMER_HRES_ACTIVE));
	state->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock_irqsave(&state->lock, flags);
	ktime_t entry_time = hrtimer_update_base(state);
	ktime_t now = entry_time;
	for (;;) {
		// Timers armed elsewhere meanwhile stay there (see
		// hrtimer_check_target), and local arming does not reprogram.
		state->flags |= HRTIMER_IN_EXPIRY_IRQ;
		state->expires_next = KTIME_MAX;
		if (now >= state->soft_expires_next)
			raise_hrtimer_softirq(state);
		__hrtimer_run_queues(state, now, flags, HRTIMER_HARD_MASK);
		ktime_t next = hrtimer_update_next_event(state);
		state->expires_next = next;
		state->flags &= ~HRTIMER_IN_EXPIRY_IRQ;
		raw_spin_unlock_irqrestore(&state->lock, flags);

		if (!tick_program_event(next, 0)) {
			state->flags &= ~HRTIMER_HANG_SEEN;
			return;
		}
		// The next event is already due: run the queues again.
		raw_spin_lock_irqsave(&state->lock, flags);
		now = hrtimer_update_base(state);
		state->nr_retries++;
		if (++passes < HRTIMER_EXPIRY_PASSES)
			continue;
		break;
	}

	// Timers keep expiring as fast as they are run: space the next interrupt
	// by the time this one took, so the processor makes progress.
	state->nr_hangs++;
	state->flags |= HRTIMER_HANG_SEEN;
	raw_spin_unlock_irqrestore(&state->lock, flags);
	ktime_t delta = now - entry_time;
	if (static_cast<u32>(delta) > state->max_hang_time)
		state->max_hang_time = static_cast<u32>(delta);
	tick_program_event(now + (delta > HRTIMER_MAX_HANG_DELAY ? HRTIMER_MAX_HANG_DELAY : delta), 1);
	pr_warn_once("hrtimer: interrupt took %llu ns\n", static_cast<unsigned long long>(delta));
}

void hrtimer_run_softirq()
{
	hrtimer_cpu_state *state = this_state();
	unsigned long flags;

	raw_spin_lock_irqsave(&state->lock, flags);
	ktime_t now = hrtimer_update_base(state);
	__hrtimer_run_queues(state, now, flags, HRTIMER_SOFT_MASK);
	state->flags &= ~HRTIMER_SOFT_RAISED;
	state->soft_first_timer = nullptr;
	__hrtimer_next_event_base(state, nullptr, HRTIMER_SOFT_MASK, KTIME_MAX);
	if (state->soft_first_timer)
		hrtimer_reprogram(state->soft_first_timer);
	raw_spin_unlock_irqrestore(&state->lock, flags);
}

namespace {

// From the tick: the oneshot tick code has agreed to the switch.
void hrtimer_switch_to_hres()
{
	hrtimer_cpu_state *state = this_state();

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", state->cpu);
		return;
	}
	raw_spin_lock(&state->lock);
	state->flags |= HRTIMER_HRES_ACTIVE;
	raw_spin_unlock(&state->lock);
	WRITE_ONCE(hrtimer_resolution, 1u);
	tick_setup_sched_timer(true);
	// The first event is programmed from the queues as they stand.
	retrigger_next_event(nullptr);
}

} // namespace

void hrtimer_run_queues()
{
	hrtimer_cpu_state *state = this_state();
	unsigned long flags;

	if (state->flags & HRTIMER_HRES_ACTIVE)
		return;
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}
	raw_spin_lock_irqsave(&state->lock, flags);
	ktime_t now = hrtimer_update_base(state);
	if (now >= state->soft_expires_next)
		raise_hrtimer_softirq(state);
	__hrtimer_run_queues(state, now, flags, HRTIMER_HARD_MASK);
	raw_spin_unlock_irqrestore(&state->lock, flags);
}

void retrigger_next_event(void *arg)
{
	(void)arg;
	hrtimer_cpu_state *state = this_state();

	raw_spin_lock(&state->lock);
	hrtimer_update_base(state);
	if (state->flags & HRTIMER_HRES_ACTIVE)
		hrtimer_force_reprogram(state, false);
	else
		hrtimer_update_next_event(state);
	raw_spin_unlock(&state->lock);
}

void hrtimers_resume_local()
{
	unsigned long flags;

	local_irq_save(flags);
	retrigger_next_event(nullptr);
	local_irq_restore(flags);
}

namespace {

// Refreshes a processor's offsets; true when the clock change moved one of its
// first timers of mask ahead of the event it waits for. State lock held.
bool update_needs_ipi(hrtimer_cpu_state *state, unsigned int mask)
{
	unsigned int seen = state->clock_set_seen;

	hrtimer_update_base(state);
	if (seen == state->clock_set_seen || (state->flags & HRTIMER_IN_EXPIRY_IRQ))
		return false;
	unsigned int active = state->active_mask & mask;
	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCKS; i++) {
		if (!(active & (1u << i)))
			continue;
		timerqueue_node *next = timerqueue_getnext(&state->clocks[i].active);
		if (!next)
			continue;
		ktime_t expires = next->expires - state->clocks[i].offset;
		if (expires < state->expires_next)
			return true;
		if (i >= 4 && !(state->flags & HRTIMER_SOFT_RAISED) && expires < state->soft_expires_next)
			return true;
	}
	return false;
}

} // namespace

void clock_was_set(unsigned int bases)
{
	// Without high resolution or tickless mode every processor refreshes its
	// offsets on its next tick; nothing needs interrupting.
	if ((this_state()->flags & HRTIMER_HRES_ACTIVE) || (READ_ONCE(nohz_active) & 1)) {
		cpumask mask;
		unsigned long flags;
		unsigned int cpu;

		cpumask_clear(&mask);
		for_each_online_cpu(cpu) {
			hrtimer_cpu_state *state = &hrtimer_states[cpu];

			raw_spin_lock_irqsave(&state->lock, flags);
			if (update_needs_ipi(state, bases))
				cpumask_set_cpu(cpu, &mask);
			raw_spin_unlock_irqrestore(&state->lock, flags);
		}
		if (!cpumask_empty(&mask)) {
			preempt_disable();
			smp_call_function_many(&mask, retrigger_next_event, nullptr, true);
			// The cross-processor call leaves out the caller's own processor.
			if (cpumask_test_cpu(smp_processor_id(), &mask)) {
				local_irq_save(flags);
				retrigger_next_event(nullptr);
				local_irq_restore(flags);
			}
			preempt_enable();
		}
	}
	timerfd_clock_was_set();
}

void clock_was_set_work(work_item *work)
{
	(void)work;
	clock_was_set(HRTIMER_WALL_MASK);
}

namespace {

constinit work_item hrtimer_work = {
	WORK_DATA_INIT, { &hrtimer_work.entry, &hrtimer_work.entry }, clock_was_set_work,
};

} // namespace

void clock_was_set_delayed()
{
	queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &hrtimer_work);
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
	// Every processor's slots are fixed from the start, so that a timer set up
	// for a processor not yet started names a complete slot.
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		hrtimers_prepare_cpu(cpu);
	hrtimers_cpu_starting(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

int __init setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}
__setup("highres=", setup_hrtimer_hres);

// Sleeping until a time.

int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, unsigned int mode, int clock_id)
{
	hrtimer_sleeper t;

	// Zero: nothing to wait for, absolute or relative alike.
	if (expires && *expires == 0) {
		__set_current_state(TS_RUNNING);
		return 0;
	}
	// No expiry: only a wake-up ends the sleep.
	if (!expires) {
		schedule();
		return -EINTR;
	}
	hrtimer_setup_sleeper_on_stack(&t, clock_id, mode);
	t.timer.soft_expires = *expires;
	t.timer.node.expires = delta > static_cast<u64>(KTIME_MAX)
		? KTIME_MAX : ktime_add_safe(*expires, static_cast<ktime_t>(delta));
	hrtimer_sleeper_start_expires(&t, mode);
	if (likely(t.task))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TS_RUNNING);
	return t.task ? -EINTR : 0;
}

int schedule_hrtimeout_range(ktime_t *expires, u64 delta, unsigned int mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(ktime_t *expires, unsigned int mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

void usleep_range_state(unsigned int min, unsigned int max, unsigned int state)
{
	ktime_t expires = ktime_get() + static_cast<ktime_t>(min) * 1000;
	u64 delta = static_cast<u64>(max - min) * 1000;

	if (WARN_ON_ONCE(max < min))
		delta = 0;
	// An early wake-up sleeps again until the same time: never shorter than min.
	for (;;) {
		__set_current_state(state);
		if (!schedule_hrtimeout_range(&expires, delta, HRTIMER_MODE_ABS))
			break;
	}
}

int nanosleep_copyout(restart_record *restart, timespec64 *ts)
{
	switch (restart->nanosleep.copyout_kind) {
	case COPYOUT_OLD_TIME32:
		if (put_old_timespec32(ts, static_cast<old_timespec32 __user *>(restart->nanosleep.user_remaining)))
			return -EFAULT;
		break;
	case COPYOUT_TIME64:
		if (put_timespec64(ts, static_cast<user_timespec64 __user *>(restart->nanosleep.user_remaining)))
			return -EFAULT;
		break;
	default:
		BUG();
	}
	return -ERESTART_RESTARTBLOCK;
}

int do_nanosleep(hrtimer_sleeper *t, unsigned int mode)
{
	do {
		set_current_state(TS_INTERRUPTIBLE | TS_FREEZABLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(t->task))
			schedule();
		hrtimer_cancel(&t->timer);
		// The stored window is absolute from the first arming on.
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(get_current()));
	__set_current_state(TS_RUNNING);

	if (!t->task)
		return 0;
	restart_record *restart = &get_current()->restart_record;
	if (restart->nanosleep.copyout_kind == COPYOUT_NONE)
		return -ERESTART_RESTARTBLOCK;
	ktime_t rem = hrtimer_get_expires(&t->timer) - __hrtimer_cb_get_time(t->timer.clock->clock_id);
	if (rem <= 0)
		return 0;
	timespec64 rmt = ns_to_timespec64(rem);
	return nanosleep_copyout(restart, &rmt);
}

long hrtimer_nanosleep(ktime_t rqtp, unsigned int mode, int clock_id)
{
	hrtimer_sleeper t;
	u64 slack = get_current()->timer_slack;

	hrtimer_setup_sleeper_on_stack(&t, clock_id, mode);
	t.timer.soft_expires = rqtp;
	t.timer.node.expires = slack > static_cast<u64>(KTIME_MAX)
		? KTIME_MAX : ktime_add_safe(rqtp, static_cast<ktime_t>(slack));
	int ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	// An absolute sleep restarts from its own arguments.
	if (!(mode & HRTIMER_MODE_REL))
		return -ERESTARTNOHAND;
	restart_record *restart = &get_current()->restart_record;
	restart->nanosleep.clock_id = t.timer.clock->clock_id;
	restart->nanosleep.expires = hrtimer_get_expires(&t.timer);
	restart->fn = hrtimer_nanosleep_restart;
	return ret;
}

long hrtimer_nanosleep_restart(restart_record *restart)
{
	hrtimer_sleeper t;

	// The slack was added when the sleep began.
	hrtimer_setup_sleeper_on_stack(&t, restart->nanosleep.clock_id, HRTIMER_MODE_ABS);
	t.timer.soft_expires = restart->nanosleep.expires;
	t.timer.node.expires = restart->nanosleep.expires;
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

extern "C" long sys_nanosleep_time32(old_timespec32 __user *rqtp, old_timespec32 __user *rmtp)
{
	timespec64 tu;

	if (get_old_timespec32(&tu, rqtp))
		return -EFAULT;
	if (tu.tv_sec < 0 || static_cast<unsigned long>(tu.tv_nsec) >= static_cast<unsigned long>(NSEC_PER_SEC))
		return -EINVAL;
	restart_record *restart = &get_current()->restart_record;
	restart->fn = do_no_restart_syscall;
	restart->nanosleep.copyout_kind = rmtp ? COPYOUT_OLD_TIME32 : COPYOUT_NONE;
	restart->nanosleep.user_remaining = rmtp;
	ktime_t ns = tu.tv_sec >= KTIME_SEC_MAX ? KTIME_MAX : tu.tv_sec * NSEC_PER_SEC + tu.tv_nsec;
	return hrtimer_nanosleep(ns, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}
