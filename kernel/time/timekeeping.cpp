// The timekeeper: the selected clock source's counter turned into monotonic,
// raw and real time, read under a sequence count and changed through a shadow.
#include <arch/barrier.h>
#include <vorna/clocksource.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/math64.h>
#include <vorna/module.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched_clock.h>
#include <vorna/timekeeping.h>
#include <vorna/timex.h>

timekeeper_data tk_core = {
	.seq = 0,
	.timekeeper = {},
	.shadow_timekeeper = {},
	.lock = __RAW_SPIN_LOCK_UNLOCKED,
};

namespace {

constexpr u32 NTP_INTERVAL_LENGTH = NSEC_PER_SEC / 100;	// one tick
// Settable real times keep 30 years of headroom below the largest ktime.
constexpr s64 TIME_SETTOD_SEC_MAX = KTIME_SEC_MAX - 30LL * 365 * 24 * 3600;

// The count goes odd before the data changes and even after; the barriers keep
// another processor from seeing the data and the count out of that order.
void tk_write_begin(timekeeper_data *tkd)
{
	WRITE_ONCE(tkd->seq, tkd->seq + 1);
	smp_wmb();
}

void tk_write_end(timekeeper_data *tkd)
{
	smp_wmb();
	WRITE_ONCE(tkd->seq, tkd->seq + 1);
}

u32 tk_read_begin(const timekeeper_data *tkd)
{
	u32 seq;

	while ((seq = READ_ONCE(tkd->seq)) & 1)
		barrier();
	smp_rmb();
	return seq;
}

bool tk_read_retry(const timekeeper_data *tkd, u32 seq)
{
	smp_rmb();
	return READ_ONCE(tkd->seq) != seq;
}

u64 tk_clock_read(const clock_readout *r)
{
	return r->clock->read(r->clock);
}

// (delta * mult + shifted_nsec) >> shift with a 96-bit intermediate.
u64 delta_to_ns_safe(const clock_readout *r, u64 delta)
{
	u64 p_lo = (delta & 0xffffffffu) * r->mult;
	u64 p_hi = (delta >> 32) * r->mult;
	u64 lo = p_lo + (p_hi << 32);
	u64 hi = (p_hi >> 32) + (lo < p_lo ? 1 : 0);
	u64 sum = lo + r->shifted_nsec;

	hi += sum < lo ? 1 : 0;
	if (!r->shift)
		return sum;
	return (sum >> r->shift) | (hi << (64 - r->shift));
}

u64 timekeeping_cycles_to_ns(const clock_readout *r, u64 cycles)
{
	u64 delta = (cycles - r->cycle_last) & r->mask;

	if (delta <= r->clock->max_cycles)
		return (delta * r->mult + r->shifted_nsec) >> r->shift;
	// In the upper half of the range the counter went backwards.
	if (delta & ~(r->mask >> 1))
		return r->shifted_nsec >> r->shift;
	return delta_to_ns_safe(r, delta);
}

u64 timekeeping_get_ns(const clock_readout *r)
{
	return timekeeping_cycles_to_ns(r, tk_clock_read(r));
}

void tk_normalize_xtime(timekeeper *tk)
{
	while (tk->mono.shifted_nsec >= (static_cast<u64>(NSEC_PER_SEC) << tk->mono.shift)) {
		tk->mono.shifted_nsec -= static_cast<u64>(NSEC_PER_SEC) << tk->mono.shift;
		tk->wall_sec++;
	}
	while (tk->raw.shifted_nsec >= (static_cast<u64>(NSEC_PER_SEC) << tk->raw.shift)) {
		tk->raw.shifted_nsec -= static_cast<u64>(NSEC_PER_SEC) << tk->raw.shift;
		tk->raw_sec++;
	}
}

void tk_update_coarse_nsec(timekeeper *tk)
{
	tk->coarse_nsec = static_cast<u32>(tk->mono.shifted_nsec >> tk->mono.shift);
}

timespec64 tk_xtime(const timekeeper *tk)
{
	return {static_cast<time64_t>(tk->wall_sec),
		static_cast<s32>(tk->mono.shifted_nsec >> tk->mono.shift)};
}

void tk_update_ktime_data(timekeeper *tk)
{
	u64 seconds = tk->wall_sec + static_cast<u64>(tk->wall_to_mono.tv_sec);
	u32 nsec = static_cast<u32>(tk->wall_to_mono.tv_nsec);

	tk->mono.base = static_cast<ktime_t>(seconds) * NSEC_PER_SEC + nsec;
	// The nanoseconds past the second can carry into the monotonic second.
	nsec += static_cast<u32>(tk->mono.shifted_nsec >> tk->mono.shift);
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->mono_sec = static_cast<unsigned long>(seconds);
	tk->raw.base = static_cast<ktime_t>(tk->raw_sec) * NSEC_PER_SEC;
}

void timekeeping_restore_shadow(timekeeper_data *tkd)
{
	tkd->shadow_timekeeper = tkd->timekeeper;
}

}

void tk_set_wall_to_mono(timekeeper *tk, timespec64 wtm)
{
	timespec64 tmp;

	// offs_real must have followed every earlier change of wall_to_mono.
	set_normalized_timespec64(&tmp, -tk->wall_to_mono.tv_sec, -static_cast<s64>(tk->wall_to_mono.tv_nsec));
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_mono = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -static_cast<s64>(wtm.tv_nsec));
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = tk->offs_real + static_cast<s64>(tk->tai_offset) * NSEC_PER_SEC;
}

void tk_setup_internals(timekeeper *tk, clocksource *clock)
{
	clocksource *old_clock = tk->mono.clock;

	++tk->cs_change_seq;
	tk->mono.clock = tk->raw.clock = clock;
	tk->mono.mask = tk->raw.mask = clock->mask;
	tk->mono.cycle_last = tk->raw.cycle_last = clock->read(clock);

	// Counter cycles per NTP interval, rounded to the nearest.
	u64 ntpinterval = static_cast<u64>(NTP_INTERVAL_LENGTH) << clock->shift;
	u64 interval = ntpinterval + clock->mult / 2;
	interval = div_u64(interval, clock->mult);
	if (!interval)
		interval = 1;
	tk->cycle_interval = interval;

	tk->shifted_interval = interval * clock->mult;
	tk->interval_remainder = static_cast<s64>(ntpinterval - tk->shifted_interval);
	tk->raw_interval = interval * clock->mult;

	if (old_clock) {
		int shift_change = static_cast<int>(clock->shift) - static_cast<int>(old_clock->shift);
		if (shift_change < 0) {
			tk->mono.shifted_nsec >>= -shift_change;
			tk->raw.shifted_nsec >>= -shift_change;
		} else {
			tk->mono.shifted_nsec <<= shift_change;
			tk->raw.shifted_nsec <<= shift_change;
		}
	}

	tk->mono.shift = tk->raw.shift = clock->shift;
	tk->ntp_error = 0;
	tk->ntp_error_shift = 32 - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->mono.mult = tk->raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

// Accumulates the counter up to now, without reporting seconds to NTP.
void timekeeping_forward_now(timekeeper *tk)
{
	u64 cycle_now = tk_clock_read(&tk->mono);
	u64 delta = (cycle_now - tk->mono.cycle_last) & tk->mono.mask;

	if (delta > tk->mono.clock->max_raw_delta)
		delta = 0;
	tk->mono.cycle_last = tk->raw.cycle_last = cycle_now;

	while (delta > 0) {
		u64 max = tk->mono.clock->max_cycles;
		u64 incr = delta < max ? delta : max;

		tk->mono.shifted_nsec += incr * tk->mono.mult;
		tk->raw.shifted_nsec += incr * tk->raw.mult;
		tk_normalize_xtime(tk);
		delta -= incr;
	}
	tk_update_coarse_nsec(tk);
}

void timekeeping_update_from_shadow(timekeeper_data *tkd, unsigned int action)
{
	timekeeper *tk = &tkd->shadow_timekeeper;

	tk_write_begin(tkd);
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear(tk->id);
	}

	ktime_t leap = ntp_get_next_leap(tk->id);
	tk->next_leap = leap == KTIME_MAX ? KTIME_MAX : leap - tk->offs_real;

	tk_update_ktime_data(tk);
	tk->mono.base_real = tk->mono.base + tk->offs_real;

	if (action & TK_CLOCK_WAS_SET)
		tk->clock_set_seq++;

	tkd->timekeeper = *tk;
	tk_write_end(tkd);
}

namespace {

// Whole seconds out of the monotonic fraction, each reported to NTP unless it
// was reported already before a negative correction borrowed it back.
unsigned int accumulate_nsecs_to_secs(timekeeper *tk)
{
	u64 nsecps = static_cast<u64>(NSEC_PER_SEC) << tk->mono.shift;
	unsigned int clock_set = 0;

	while (tk->mono.shifted_nsec >= nsecps) {
		tk->mono.shifted_nsec -= nsecps;
		tk->wall_sec++;
		if (tk->skip_second_overflow) {
			tk->skip_second_overflow = 0;
			continue;
		}
		int leap = second_overflow(tk->id, static_cast<time64_t>(tk->wall_sec));
		if (leap) {
			tk->wall_sec += static_cast<u64>(static_cast<s64>(leap));
			tk->tai_offset -= leap;
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, {leap, 0}));
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

u64 logarithmic_accumulation(timekeeper *tk, u64 offset, unsigned int shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;

	if (offset < interval)
		return offset;

	offset -= interval;
	tk->mono.cycle_last += interval;
	tk->raw.cycle_last += interval;

	tk->mono.shifted_nsec += tk->shifted_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->raw.shifted_nsec += tk->raw_interval << shift;
	u64 snsec_per_sec = static_cast<u64>(NSEC_PER_SEC) << tk->raw.shift;
	while (tk->raw.shifted_nsec >= snsec_per_sec) {
		tk->raw.shifted_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += static_cast<s64>(tk->ntp_tick << shift);
	tk->ntp_error -= static_cast<s64>((tk->shifted_interval + static_cast<u64>(tk->interval_remainder))
					  << (tk->ntp_error_shift + shift));
	return offset;
}

// Changes mult so that the reading at this moment stays what it was.
void timekeeping_apply_adjustment(timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = static_cast<s64>(tk->cycle_interval);

	if (mult_adj == 0)
		return;
	if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}
	if (mult_adj > 0 && tk->mono.mult + static_cast<u32>(mult_adj) < static_cast<u32>(mult_adj)) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->mono.mult += static_cast<u32>(mult_adj);
	tk->shifted_interval += static_cast<u64>(interval);
	tk->mono.shifted_nsec -= static_cast<u64>(offset);
	tk->ntp_error += static_cast<s64>(static_cast<u64>(offset) << tk->ntp_error_shift);
}

void timekeeping_adjust(timekeeper *tk, s64 offset)
{
	u64 ntp_tl = ntp_tick_length(tk->id);
	u32 mult;

	if (likely(tk->ntp_tick == ntp_tl)) {
		mult = tk->mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = ntp_tl;
		mult = static_cast<u32>(div64_u64((tk->ntp_tick >> tk->ntp_error_shift) -
						  static_cast<u64>(tk->interval_remainder),
						  tk->cycle_interval));
	}
	// Steer one step above NTP while the clock lags behind it.
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;

	timekeeping_apply_adjustment(tk, offset, static_cast<s32>(mult - tk->mono.mult));

	const clocksource *cs = tk->mono.clock;
	if (cs->maxadj) {
		s64 diff = static_cast<s64>(tk->mono.mult) - static_cast<s64>(cs->mult);
		if ((diff < 0 ? -diff : diff) > static_cast<s64>(cs->maxadj))
			pr_warn_once("Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
				     static_cast<long>(tk->mono.mult), static_cast<long>(cs->mult + cs->maxadj));
	}

	if (unlikely(static_cast<s64>(tk->mono.shifted_nsec) < 0)) {
		tk->mono.shifted_nsec += static_cast<u64>(NSEC_PER_SEC) << tk->mono.shift;
		tk->wall_sec--;
		tk->skip_second_overflow = 1;
	}
}

int ilog2_u64(u64 v) { return 63 - __builtin_clzll(v); }

// Accumulates whole NTP intervals, largest power-of-two multiple first, then
// steers mult with what is left. Returns whether the clock was set.
bool timekeeping_advance(bool tick_mode)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	const timekeeper *real_tk = &tk_core.timekeeper;
	unsigned int clock_set = 0;

	u64 offset = (tk_clock_read(&tk->mono) - tk->mono.cycle_last) & tk->mono.mask;
	if (offset > tk->mono.clock->max_raw_delta)
		offset = 0;
	if (tick_mode && offset < real_tk->cycle_interval)
		return false;

	int shift = offset ? ilog2_u64(offset) - ilog2_u64(tk->cycle_interval) : 0;
	if (shift < 0)
		shift = 0;
	int maxshift = 62 - ilog2_u64(ntp_tick_length(tk->id));
	if (shift > maxshift)
		shift = maxshift;

	u64 orig_offset = offset;
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, static_cast<unsigned int>(shift), &clock_set);
		if (offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, static_cast<s64>(offset));
	clock_set |= accumulate_nsecs_to_secs(tk);
	if (orig_offset != offset)
		tk_update_coarse_nsec(tk);

	timekeeping_update_from_shadow(&tk_core, clock_set);
	return clock_set != 0;
}

}

void update_wall_time()
{
	unsigned long flags;
	bool clock_set;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	clock_set = timekeeping_advance(true);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	if (clock_set)
		clock_was_set_delayed();
}

ktime_t ktime_get()
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base;
	u64 nsecs;
	u32 seq;

	do {
		seq = tk_read_begin(&tk_core);
		base = tk->mono.base;
		nsecs = timekeeping_get_ns(&tk->mono);
	} while (tk_read_retry(&tk_core, seq));
	return base + static_cast<s64>(nsecs);
}

// The monotonic clock now; the offsets of the real, boot and TAI clocks are
// copied out only when the clock-set sequence moved past *cwsseq.
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base, real, boot, tai;
	u64 nsecs;
	u32 seq, set_seq;

	do {
		seq = tk_read_begin(&tk_core);
		base = tk->mono.base;
		nsecs = timekeeping_get_ns(&tk->mono);
		set_seq = tk->clock_set_seq;
		real = tk->offs_real;
		boot = tk->offs_boot;
		tai = tk->offs_tai;
	} while (tk_read_retry(&tk_core, seq));
	if (*cwsseq != set_seq) {
		*cwsseq = set_seq;
		*offs_real = real;
		*offs_boot = boot;
		*offs_tai = tai;
	}
	return base + static_cast<s64>(nsecs);
}

ktime_t ktime_get_raw()
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base;
	u64 nsecs;
	u32 seq;

	do {
		seq = tk_read_begin(&tk_core);
		base = tk->raw.base;
		nsecs = timekeeping_get_ns(&tk->raw);
	} while (tk_read_retry(&tk_core, seq));
	return base + static_cast<s64>(nsecs);
}

s64 ktime_get_real_seconds()
{
	const timekeeper *tk = &tk_core.timekeeper;
	u64 seconds;
	u32 seq;

	do {
		seq = tk_read_begin(&tk_core);
		seconds = tk->wall_sec;
	} while (tk_read_retry(&tk_core, seq));
	return static_cast<s64>(seconds);
}

void ktime_get_real_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	u64 nsecs;
	u32 seq;

	do {
		seq = tk_read_begin(&tk_core);
		ts->tv_sec = static_cast<time64_t>(tk->wall_sec);
		nsecs = timekeeping_get_ns(&tk->mono);
	} while (tk_read_retry(&tk_core, seq));
	ts->tv_nsec = 0;
	set_normalized_timespec64(ts, ts->tv_sec, static_cast<s64>(nsecs));
}

void ktime_get_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	timespec64 tomono;
	u64 nsec;
	u32 seq;

	do {
		seq = tk_read_begin(&tk_core);
		ts->tv_sec = static_cast<time64_t>(tk->wall_sec);
		nsec = timekeeping_get_ns(&tk->mono);
		tomono = tk->wall_to_mono;
	} while (tk_read_retry(&tk_core, seq));
	set_normalized_timespec64(ts, ts->tv_sec + tomono.tv_sec,
				  static_cast<s64>(nsec) + tomono.tv_nsec);
}

int do_settimeofday64(const timespec64 *ts)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	unsigned long flags;

	if (ts->tv_sec < 0 || ts->tv_sec >= TIME_SETTOD_SEC_MAX || ts->tv_nsec < 0 ||
	    ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	timekeeping_forward_now(tk);

	timespec64 delta = timespec64_sub(*ts, tk_xtime(tk));
	// The new time must not lie before the boot moment.
	if (timespec64_compare(&tk->wall_to_mono, &delta) > 0) {
		timekeeping_restore_shadow(&tk_core);
		raw_spin_unlock_irqrestore(&tk_core.lock, flags);
		return -EINVAL;
	}

	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, delta));
	tk->wall_sec = static_cast<u64>(ts->tv_sec);
	tk->mono.shifted_nsec = static_cast<u64>(ts->tv_nsec) << tk->mono.shift;
	tk_update_coarse_nsec(tk);
	timekeeping_update_from_shadow(&tk_core, TK_UPDATE_ALL);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	return 0;
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	jiffies = static_cast<u32>(jiffies_64);
}

namespace {

// Real time is settable from the epoch up to the range's end.
bool timespec64_valid_settod(const timespec64 *ts)
{
	return ts->tv_sec >= 0 && ts->tv_sec < TIME_SETTOD_SEC_MAX && ts->tv_nsec >= 0 &&
	       ts->tv_nsec < static_cast<s32>(NSEC_PER_SEC);
}

bool persistent_clock_exists;

}

void read_persistent_wall_and_boot_offset(timespec64 *wall_time, timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64(static_cast<s64>(local_clock()));
}

void timekeeping_init()
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	timespec64 wall_time, boot_offset, wall_to_mono;
	unsigned long flags;

	tk_core.seq = 0;
	tk_core.timekeeper.clock_valid = tk_core.shadow_timekeeper.clock_valid = 1;
	tk_core.timekeeper.id = tk_core.shadow_timekeeper.id = 0;
	raw_spin_lock_init(&tk_core.lock);

	read_persistent_wall_and_boot_offset(&wall_time, &boot_offset);
	if (timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) > 0) {
		persistent_clock_exists = true;
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {0, 0};
	}

	// Monotonic time starts at the boot offset, unless the wall clock lies before it.
	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {0, 0};
	wall_to_mono = timespec64_sub(boot_offset, wall_time);

	clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ntp_init();
	tk_setup_internals(tk, clock);
	tk->wall_sec = static_cast<u64>(wall_time.tv_sec);
	tk->mono.shifted_nsec = static_cast<u64>(wall_time.tv_nsec) << tk->mono.shift;
	tk_update_coarse_nsec(tk);
	tk->raw_sec = 0;
	tk->raw.shifted_nsec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update_from_shadow(&tk_core, TK_CLOCK_WAS_SET);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
}

namespace {

// Installs cs in the timekeeper. No other processor may read the old clock
// source while it goes: the switch runs with interrupts off under the
// timekeeper lock, and readers retry across the published change.
void change_clocksource(clocksource *cs)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	clocksource *old;
	unsigned long flags;

	if (!try_module_get(cs->owner))
		return;
	if (cs->enable && cs->enable(cs)) {
		module_put(cs->owner);
		return;
	}

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	old = tk->mono.clock;
	timekeeping_forward_now(tk);
	tk_setup_internals(tk, cs);
	timekeeping_update_from_shadow(&tk_core, TK_UPDATE_ALL);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);

	if (old) {
		if (old->disable)
			old->disable(old);
		module_put(old->owner);
	}
}

}

int timekeeping_notify(clocksource *cs)
{
	timekeeper *tk = &tk_core.timekeeper;

	if (tk->mono.clock == cs)
		return 0;
	change_clocksource(cs);
	return tk->mono.clock == cs ? 0 : -1;
}
