// The timekeeper: the selected clock source's counter turned into monotonic,
// raw and real time, read under a sequence count and changed through a shadow.
#include <arch/barrier.h>
#include <vorna/clocksource.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <arch/irqflags.h>
#include <vorna/atomic64.h>
#include <vorna/capability.h>
#include <vorna/cpumask.h>
#include <vorna/math64.h>
#include <vorna/module.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/sched.h>
#include <vorna/sched_clock.h>
#include <vorna/seqlock.h>
#include <vorna/smp.h>
#include <vorna/stop_machine.h>
#include <vorna/tick.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/timex.h>

timekeeper_data tk_core = {
	.seq = SEQCNT_ZERO,
	.timekeeper = {},
	.shadow_timekeeper = {},
	.lock = __RAW_SPIN_LOCK_UNLOCKED,
};

int timekeeping_suspended;
int persistent_clock_is_local;
kernel_timezone sys_tz;

namespace {

fast_timekeeper tk_fast_mono;
fast_timekeeper tk_fast_raw;

// Told about every publication of the timekeeper; changed under its lock.
RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

// The latest fine-grained file stamp handed out, in monotonic nanoseconds.
atomic64_t mg_floor;
DEFINE_PER_CPU(unsigned long, timekeeping_mg_floor_swaps);

constexpr u32 NTP_INTERVAL_LENGTH = NSEC_PER_SEC / 100;	// one tick
// Settable real times keep 30 years of headroom below the largest ktime.
constexpr s64 TIME_SETTOD_SEC_MAX = KTIME_SEC_MAX - 30LL * 365 * 24 * 3600;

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

// Readers move to copy 1 while copy 0 changes, then back to copy 0 while
// copy 1 catches up.
void update_fast_timekeeper(const clock_readout *r, fast_timekeeper *tkf)
{
	write_seqcount_latch(&tkf->seq);
	tkf->base[0] = *r;
	write_seqcount_latch(&tkf->seq);
	tkf->base[1] = tkf->base[0];
}

// Nanoseconds past the copy's base; none before a clock is installed.
u64 fast_tk_get_delta_ns(const clock_readout *r)
{
	if (!r->clock)
		return 0;
	return timekeeping_cycles_to_ns(r, tk_clock_read(r));
}

u64 __ktime_get_fast_ns(const fast_timekeeper *tkf)
{
	unsigned int seq;
	u64 now;

	do {
		seq = read_seqcount_latch(&tkf->seq);
		const clock_readout *r = &tkf->base[seq & 1];
		now = static_cast<u64>(r->base) + fast_tk_get_delta_ns(r);
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
}

u64 __ktime_get_real_fast(const fast_timekeeper *tkf)
{
	unsigned int seq;
	u64 now;

	do {
		seq = read_seqcount_latch(&tkf->seq);
		const clock_readout *r = &tkf->base[seq & 1];
		now = static_cast<u64>(r->base_real) + fast_tk_get_delta_ns(r);
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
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

// Real time is settable from the epoch up to the range's end.
bool timespec64_valid_settod(const timespec64 *ts)
{
	return ts->tv_sec >= 0 && ts->tv_sec < TIME_SETTOD_SEC_MAX && ts->tv_nsec >= 0 &&
	       ts->tv_nsec < static_cast<s32>(NSEC_PER_SEC);
}

ktime_t tk_offset(const timekeeper *tk, tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_BOOT:
		return tk->offs_boot;
	case TK_OFFS_TAI:
		return tk->offs_tai;
	default:
		return tk->offs_real;
	}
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

	write_seqcount_begin(&tkd->seq);
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear(tk->id);
	}

	ktime_t leap = ntp_get_next_leap(tk->id);
	tk->next_leap = leap == KTIME_MAX ? KTIME_MAX : leap - tk->offs_real;

	tk_update_ktime_data(tk);
	tk->mono.base_real = tk->mono.base + tk->offs_real;

	if (tk->id == 0) {
		update_vsyscall(tk);
		raw_notifier_call_chain(&pvclock_gtod_chain, (action & TK_CLOCK_WAS_SET) ? 1 : 0, tk);
		update_fast_timekeeper(&tk->mono, &tk_fast_mono);
		update_fast_timekeeper(&tk->raw, &tk_fast_raw);
	}

	if (action & TK_CLOCK_WAS_SET)
		tk->clock_set_seq++;

	tkd->timekeeper = *tk;
	write_seqcount_end(&tkd->seq);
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

	if (unlikely(timekeeping_suspended))
		return false;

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

	WARN_ON(timekeeping_suspended);
	read_seqcount_stable(&tk_core.seq, [&] {
		base = tk->mono.base;
		nsecs = timekeeping_get_ns(&tk->mono);
	});
	return base + static_cast<s64>(nsecs);
}

ktime_t ktime_get_with_offset(tk_offsets offs)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	read_seqcount_stable(&tk_core.seq, [&] {
		base = tk->mono.base + tk_offset(tk, offs);
		nsecs = timekeeping_get_ns(&tk->mono);
	});
	return base + static_cast<s64>(nsecs);
}

ktime_t ktime_get_coarse_with_offset(tk_offsets offs)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	read_seqcount_stable(&tk_core.seq, [&] {
		base = tk->mono.base + tk_offset(tk, offs);
		nsecs = tk->coarse_nsec;
	});
	return base + nsecs;
}

ktime_t ktime_mono_to_any(ktime_t tmono, tk_offsets offs)
{
	const timekeeper *tk = &tk_core.timekeeper;

	return tmono + read_seqcount_stable(&tk_core.seq, [&] { return tk_offset(tk, offs); });
}

// The monotonic clock now; the offsets of the real, boot and TAI clocks are
// copied out only when the clock-set sequence moved past *cwsseq. Past an armed
// leap second the real-time offset handed back already includes it.
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base;

	read_seqcount_stable(&tk_core.seq, [&] {
		base = tk->mono.base + static_cast<s64>(timekeeping_get_ns(&tk->mono));
		if (*cwsseq != tk->clock_set_seq) {
			*cwsseq = tk->clock_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		if (unlikely(base >= tk->next_leap))
			*offs_real = tk->offs_real - NSEC_PER_SEC;
	});
	return base;
}

ktime_t ktime_get_raw()
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base;
	u64 nsecs;

	read_seqcount_stable(&tk_core.seq, [&] {
		base = tk->raw.base;
		nsecs = timekeeping_get_ns(&tk->raw);
	});
	return base + static_cast<s64>(nsecs);
}

// One unlocked read of a word; the carry into it is done by the writer.
time64_t ktime_get_seconds()
{
	WARN_ON(timekeeping_suspended);
	return static_cast<time64_t>(READ_ONCE(tk_core.timekeeper.mono_sec));
}

time64_t ktime_get_real_seconds()
{
	const timekeeper *tk = &tk_core.timekeeper;

	return static_cast<time64_t>(read_seqcount_stable(&tk_core.seq, [&] { return tk->wall_sec; }));
}

time64_t ktime_get_ntp_seconds(unsigned int id)
{
	(void)id;	// only the core timekeeper exists
	return static_cast<time64_t>(static_cast<unsigned long>(tk_core.shadow_timekeeper.wall_sec));
}

void ktime_get_real_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	time64_t sec;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	read_seqcount_stable(&tk_core.seq, [&] {
		sec = static_cast<time64_t>(tk->wall_sec);
		nsecs = timekeeping_get_ns(&tk->mono);
	});
	set_normalized_timespec64(ts, sec, static_cast<s64>(nsecs));
}

void ktime_get_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	timespec64 tomono;
	time64_t sec;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	read_seqcount_stable(&tk_core.seq, [&] {
		sec = static_cast<time64_t>(tk->wall_sec);
		nsec = timekeeping_get_ns(&tk->mono);
		tomono = tk->wall_to_mono;
	});
	set_normalized_timespec64(ts, sec + tomono.tv_sec, static_cast<s64>(nsec) + tomono.tv_nsec);
}

void ktime_get_raw_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	time64_t sec;
	u64 nsecs;

	read_seqcount_stable(&tk_core.seq, [&] {
		sec = static_cast<time64_t>(tk->raw_sec);
		nsecs = timekeeping_get_ns(&tk->raw);
	});
	set_normalized_timespec64(ts, sec, static_cast<s64>(nsecs));
}

void ktime_get_coarse_real_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;

	read_seqcount_stable(&tk_core.seq, [&] {
		ts->tv_sec = static_cast<time64_t>(tk->wall_sec);
		ts->tv_nsec = static_cast<s32>(tk->coarse_nsec);
	});
}

void ktime_get_coarse_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	timespec64 now, mono;

	read_seqcount_stable(&tk_core.seq, [&] {
		now = {static_cast<time64_t>(tk->wall_sec), static_cast<s32>(tk->coarse_nsec)};
		mono = tk->wall_to_mono;
	});
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, static_cast<s64>(now.tv_nsec) + mono.tv_nsec);
}

void ktime_get_clock_ts64(int id, timespec64 *ts)
{
	constexpr int CLOCK_ID_REALTIME = 0, CLOCK_ID_MONOTONIC = 1, CLOCK_ID_MONOTONIC_RAW = 4;
	constexpr int CLOCK_ID_AUX_FIRST = 16, CLOCK_ID_AUX_LAST = 23;

	*ts = {-1, 0};
	switch (id) {
	case CLOCK_ID_REALTIME:
		ktime_get_real_ts64(ts);
		return;
	case CLOCK_ID_MONOTONIC:
		ktime_get_ts64(ts);
		return;
	case CLOCK_ID_MONOTONIC_RAW:
		ktime_get_raw_ts64(ts);
		return;
	default:
		// Auxiliary clocks are not kept; anything else is a caller's mistake.
		if (id < CLOCK_ID_AUX_FIRST || id > CLOCK_ID_AUX_LAST)
			WARN_ON_ONCE(1);
		return;
	}
}

u32 ktime_get_resolution_ns()
{
	const timekeeper *tk = &tk_core.timekeeper;

	WARN_ON(timekeeping_suspended);
	return read_seqcount_stable(&tk_core.seq, [&] { return tk->mono.mult >> tk->mono.shift; });
}

void getboottime64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t t = READ_ONCE(tk->offs_real) - READ_ONCE(tk->offs_boot);

	*ts = ktime_to_timespec64(t);
}

u64 ktime_get_mono_fast_ns()
{
	return __ktime_get_fast_ns(&tk_fast_mono);
}

u64 ktime_get_raw_fast_ns()
{
	return __ktime_get_fast_ns(&tk_fast_raw);
}

u64 ktime_get_boot_fast_ns()
{
	return ktime_get_mono_fast_ns() + static_cast<u64>(READ_ONCE(tk_core.timekeeper.offs_boot));
}

u64 ktime_get_tai_fast_ns()
{
	return ktime_get_mono_fast_ns() + static_cast<u64>(READ_ONCE(tk_core.timekeeper.offs_tai));
}

u64 ktime_get_real_fast_ns()
{
	return __ktime_get_real_fast(&tk_fast_mono);
}

unsigned long random_get_entropy_fallback()
{
	clocksource *clock = READ_ONCE(tk_core.timekeeper.mono.clock);

	if (unlikely(timekeeping_suspended || !clock))
		return 0;
	return static_cast<unsigned long>(clock->read(clock));
}

u64 timekeeping_max_deferment()
{
	const timekeeper *tk = &tk_core.timekeeper;

	return read_seqcount_stable(&tk_core.seq, [&] {
		return tk->mono.clock ? tk->mono.clock->max_idle_ns : u64(0);
	});
}

// Whether the timekeeper's clock source counts on its own (not from jiffies),
// precisely enough for high-resolution timers.
bool timekeeping_valid_for_hres()
{
	const timekeeper *tk = &tk_core.timekeeper;

	return read_seqcount_stable(&tk_core.seq, [&] {
		return tk->mono.clock && (tk->mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES);
	});
}

bool timekeeping_clocksource_has_base(int id)
{
	const timekeeper *tk = &tk_core.timekeeper;

	return read_seqcount_stable(&tk_core.seq, [&] {
		const clocksource *cs = tk->mono.clock;
		return cs && cs->base && cs->base->id == id;
	});
}

void ktime_get_snapshot(time_snapshot *systime_snapshot)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t base_raw, base_real, base_boot;
	u64 nsec_raw, nsec_real, now;

	WARN_ON_ONCE(timekeeping_suspended);
	read_seqcount_stable(&tk_core.seq, [&] {
		now = tk_clock_read(&tk->mono);
		systime_snapshot->cs_id = tk->mono.clock->id;
		systime_snapshot->cs_change_seq = tk->cs_change_seq;
		systime_snapshot->clock_set_seq = tk->clock_set_seq;
		base_real = tk->mono.base + tk->offs_real;
		base_boot = tk->mono.base + tk->offs_boot;
		base_raw = tk->raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->mono, now);
		nsec_raw = timekeeping_cycles_to_ns(&tk->raw, now);
	});

	systime_snapshot->cycles = now;
	systime_snapshot->real = base_real + static_cast<s64>(nsec_real);
	systime_snapshot->boot = base_boot + static_cast<s64>(nsec_real);
	systime_snapshot->raw = base_raw + static_cast<s64>(nsec_raw);
}

namespace {

int fls64_(u64 v) { return v ? 64 - __builtin_clzll(v) : 0; }

// a * mul / div without losing the product's upper bits.
u64 mul_u64_u32_div(u64 a, u32 mul, u32 div)
{
	u64 rl = (a & 0xffffffffu) * mul;
	u64 rh = (a >> 32) * mul + (rl >> 32);
	u64 rem;
	u64 q_hi = div64_u64_rem(rh, div, &rem);
	u64 q_lo = div64_u64((rem << 32) | (rl & 0xffffffffu), div);

	return (q_hi << 32) + q_lo;
}

// base * mult / div, dividing first; -EOVERFLOW when the parts cannot be scaled
// within 64 bits.
int scale64_check_overflow(u64 mult, u64 div, u64 *base)
{
	u64 tmp = *base;
	u64 rem = tmp % div;

	tmp /= div;
	if (fls64_(tmp) > 64 - fls64_(mult) || fls64_(rem) > 64 - fls64_(mult))
		return -EOVERFLOW;
	tmp *= mult;
	rem = rem * mult / div;
	*base = tmp + rem;
	return 0;
}

// Moves a cross timestamp taken at the start of the current interval back to
// the sample's counter value, interpolating between the history and it.
int adjust_historical_crosststamp(const time_snapshot *history, u64 cycles, u64 total_history_cycles,
				  bool discontinuity, device_crosststamp *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	u64 corr_raw, corr_real;
	bool interp_forward;
	int ret;

	if (total_history_cycles == 0 || cycles == 0)
		return 0;

	// The shorter way round loses less precision.
	interp_forward = cycles > total_history_cycles / 2;
	cycles = interp_forward ? total_history_cycles - cycles : cycles;

	corr_raw = static_cast<u64>(ts->sys_monoraw - history->raw);
	ret = scale64_check_overflow(cycles, total_history_cycles, &corr_raw);
	if (ret)
		return ret;

	// Across a clock step the real-time history is useless: follow the raw
	// clock at the real clock's rate.
	if (discontinuity) {
		corr_real = mul_u64_u32_div(corr_raw, tk->mono.mult, tk->raw.mult);
	} else {
		corr_real = static_cast<u64>(ts->sys_realtime - history->real);
		ret = scale64_check_overflow(cycles, total_history_cycles, &corr_real);
		if (ret)
			return ret;
	}

	if (interp_forward) {
		ts->sys_monoraw = history->raw + static_cast<s64>(corr_raw);
		ts->sys_realtime = history->real + static_cast<s64>(corr_real);
	} else {
		ts->sys_monoraw -= static_cast<s64>(corr_raw);
		ts->sys_realtime -= static_cast<s64>(corr_real);
	}
	return 0;
}

// Whether test lies in [before, after] on a counter that may wrap in between.
bool timestamp_in_interval(u64 start, u64 end, u64 ts)
{
	if (ts >= start && ts <= end)
		return true;
	if (start > end && (ts >= start || ts <= end))
		return true;
	return false;
}

bool convert_clock(u64 *val, u32 numerator, u32 denominator)
{
	u64 rem, res;

	if (!numerator || !denominator)
		return false;
	res = div64_u64_rem(*val, denominator, &rem) * numerator;
	*val = res + div_u64(rem * numerator, denominator);
	return true;
}

// Turns a sample of the base clock into a value of the current clock source.
bool convert_base_to_cs(counter_sample *scv)
{
	clocksource *cs = tk_core.timekeeper.mono.clock;
	clocksource_base *base = cs->base;
	u32 num, den;

	if (cs->id == scv->cs_id)
		return true;
	if (scv->cs_id == CSID_GENERIC || !base || base->id != scv->cs_id)
		return false;

	num = scv->use_nsecs ? cs->freq_khz : base->numerator;
	den = scv->use_nsecs ? static_cast<u32>(USEC_PER_SEC) : base->denominator;
	if (!convert_clock(&scv->cycles, num, den))
		return false;
	scv->cycles += base->offset;
	return true;
}

bool convert_cs_to_base(u64 *cycles, int base_id)
{
	clocksource *cs = tk_core.timekeeper.mono.clock;
	clocksource_base *base = cs->base;

	if (!base || base->id != base_id)
		return false;
	*cycles -= base->offset;
	return convert_clock(cycles, base->denominator, base->numerator);
}

bool convert_ns_to_cs(u64 *delta)
{
	const clock_readout *r = &tk_core.timekeeper.mono;

	if (fls64_(*delta) + static_cast<int>(r->shift) + 7 > 63)
		return false;
	*delta = div64_u64((*delta << r->shift) - r->shifted_nsec, r->mult);
	return true;
}

}

int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time, counter_sample *sys_counterval,
						     void *ctx),
				  void *ctx, time_snapshot *history_begin, device_crosststamp *xtstamp)
{
	const timekeeper *tk = &tk_core.timekeeper;
	counter_sample system_counterval = {};
	u64 cycles, now, interval_start;
	u32 clock_was_set_seq = 0;
	ktime_t base_real, base_raw;
	u64 nsec_real, nsec_raw;
	u8 cs_was_changed_seq = 0;
	bool do_interp;
	int ret;

	// A failure read while the timekeeper changed is read again, like a success.
	ret = read_seqcount_stable(&tk_core.seq, [&] {
		int err = get_time_fn(&xtstamp->device, &system_counterval, ctx);
		if (err)
			return err;
		if (!convert_base_to_cs(&system_counterval))
			return -ENODEV;
		cycles = system_counterval.cycles;

		// A sample from before the current interval is converted at the
		// interval's start and interpolated from the history below.
		now = tk_clock_read(&tk->mono);
		interval_start = tk->mono.cycle_last;
		if (!timestamp_in_interval(interval_start, now, cycles)) {
			clock_was_set_seq = tk->clock_set_seq;
			cs_was_changed_seq = tk->cs_change_seq;
			cycles = interval_start;
			do_interp = true;
		} else {
			do_interp = false;
		}

		base_real = tk->mono.base + tk->offs_real;
		base_raw = tk->raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->mono, cycles);
		nsec_raw = timekeeping_cycles_to_ns(&tk->raw, cycles);
		return 0;
	});
	if (ret)
		return ret;

	xtstamp->sys_realtime = base_real + static_cast<s64>(nsec_real);
	xtstamp->sys_monoraw = base_raw + static_cast<s64>(nsec_raw);

	if (do_interp) {
		if (!history_begin ||
		    !timestamp_in_interval(history_begin->cycles, cycles, system_counterval.cycles) ||
		    history_begin->cs_change_seq != cs_was_changed_seq)
			return -EINVAL;
		u64 partial_history_cycles = cycles - system_counterval.cycles;
		u64 total_history_cycles = cycles - history_begin->cycles;
		bool discontinuity = history_begin->clock_set_seq != clock_was_set_seq;

		ret = adjust_historical_crosststamp(history_begin, partial_history_cycles, total_history_cycles,
						    discontinuity, xtstamp);
		if (ret)
			return ret;
	}
	return 0;
}

bool ktime_real_to_base_clock(ktime_t treal, int base_id, u64 *cycles)
{
	const timekeeper *tk = &tk_core.timekeeper;

	// A refusal read while the timekeeper changed is read again, like a result.
	return read_seqcount_stable(&tk_core.seq, [&] {
		if (treal < tk->mono.base_real)
			return false;
		u64 delta = static_cast<u64>(treal - tk->mono.base_real);
		if (!convert_ns_to_cs(&delta))
			return false;
		*cycles = tk->mono.cycle_last + delta;
		return convert_cs_to_base(cycles, base_id);
	});
}

int pvclock_gtod_register_notifier(notifier_entry *nb)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	// The newcomer learns the present state at once.
	raw_notifier_call_chain(&pvclock_gtod_chain, 1, &tk_core.timekeeper);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	return ret;
}

int pvclock_gtod_unregister_notifier(notifier_entry *nb)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ret = raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	return ret;
}

void tk_xtime_add(timekeeper *tk, const timespec64 *ts)
{
	tk->wall_sec += static_cast<u64>(ts->tv_sec);
	tk->mono.shifted_nsec += static_cast<u64>(ts->tv_nsec) << tk->mono.shift;
	tk_normalize_xtime(tk);
	tk_update_coarse_nsec(tk);
}

int do_settimeofday64(const timespec64 *ts)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	unsigned long flags;

	if (!timespec64_valid_settod(ts))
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

	clock_was_set(HRTIMER_WALL_MASK);
	add_device_randomness(ts, sizeof(*ts));
	return 0;
}

namespace {

// Adds ts to real time, not to monotonic time; the timekeeper lock is held.
int __timekeeping_inject_offset(timekeeper_data *tkd, const timespec64 *ts)
{
	timekeeper *tk = &tkd->shadow_timekeeper;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	timekeeping_forward_now(tk);
	timespec64 tmp = timespec64_add(tk_xtime(tk), *ts);
	if (timespec64_compare(&tk->wall_to_mono, ts) > 0 || !timespec64_valid_settod(&tmp)) {
		timekeeping_restore_shadow(tkd);
		return -EINVAL;
	}
	tk_xtime_add(tk, ts);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, *ts));
	timekeeping_update_from_shadow(tkd, TK_UPDATE_ALL);
	return 0;
}

}

int timekeeping_inject_offset(const timespec64 *ts)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ret = __timekeeping_inject_offset(&tk_core, ts);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	if (!ret)
		clock_was_set(HRTIMER_WALL_MASK);
	return ret;
}

void timekeeping_warp_clock()
{
	if (sys_tz.tz_minuteswest != 0) {
		timespec64 adjust = {static_cast<time64_t>(sys_tz.tz_minuteswest) * 60, 0};

		persistent_clock_is_local = 1;
		timekeeping_inject_offset(&adjust);
	}
}

void ktime_get_coarse_real_ts64_mg(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t floor = atomic64_read(&mg_floor);
	ktime_t offset;

	read_seqcount_stable(&tk_core.seq, [&] {
		ts->tv_sec = static_cast<time64_t>(tk->wall_sec);
		ts->tv_nsec = static_cast<s32>(tk->coarse_nsec);
		offset = tk->offs_real;
	});

	// A fine-grained stamp already handed out is later than the coarse time.
	ktime_t mgtime = floor + offset;
	if (mgtime > timespec64_to_ktime(*ts))
		*ts = ktime_to_timespec64(mgtime);
}

void ktime_get_real_ts64_mg(timespec64 *ts)
{
	const timekeeper *tk = &tk_core.timekeeper;
	ktime_t old = atomic64_read(&mg_floor);
	ktime_t offset, mono;
	time64_t sec;
	u64 nsecs;

	read_seqcount_stable(&tk_core.seq, [&] {
		sec = static_cast<time64_t>(tk->wall_sec);
		mono = tk->mono.base;
		offset = tk->offs_real;
		nsecs = timekeeping_get_ns(&tk->mono);
	});
	mono += static_cast<s64>(nsecs);

	// One attempt: whoever lost returns the winner's stamp, which is no
	// earlier than its own would have been.
	ktime_t found = atomic64_cmpxchg(&mg_floor, old, mono);
	if (found == old) {
		unsigned long flags;

		set_normalized_timespec64(ts, sec, static_cast<s64>(nsecs));
		local_irq_save(flags);
		(*this_cpu_ptr(&timekeeping_mg_floor_swaps))++;
		local_irq_restore(flags);
	} else {
		*ts = ktime_to_timespec64(found + offset);
	}
}

unsigned long timekeeping_get_mg_floor_swaps()
{
	unsigned long total = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		total += per_cpu(timekeeping_mg_floor_swaps, cpu);
	return total;
}

namespace {

int timekeeping_validate_timex(const kernel_timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		// The single-shot slew must come with the offset bit.
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		// Within 10% of the nominal tick.
		if ((txc->modes & ADJ_TICK) &&
		    (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ))
			return -EINVAL;
	}

	if (txc->modes & ADJ_SETOFFSET) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		if (txc->time.tv_usec < 0)
			return -EINVAL;
		if (txc->modes & ADJ_NANO) {
			if (txc->time.tv_usec >= NSEC_PER_SEC)
				return -EINVAL;
		} else if (txc->time.tv_usec >= USEC_PER_SEC) {
			return -EINVAL;
		}
	}
	return 0;
}

// Only the armed leap changed: both copies learn it without a publication.
void tk_update_leap_state_all(timekeeper_data *tkd)
{
	timekeeper *tk = &tkd->shadow_timekeeper;

	write_seqcount_begin(&tkd->seq);
	ktime_t leap = ntp_get_next_leap(tk->id);
	tk->next_leap = leap == KTIME_MAX ? KTIME_MAX : leap - tk->offs_real;
	tkd->timekeeper.next_leap = tk->next_leap;
	write_seqcount_end(&tkd->seq);
}

}

int do_adjtimex(kernel_timex *txc)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	timespec64 delta = {0, 0}, ts;
	bool clock_set = false;
	unsigned long flags;
	s32 orig_tai, tai;
	int ret;

	ret = timekeeping_validate_timex(txc);
	if (ret)
		return ret;
	add_device_randomness(txc, sizeof(*txc));

	ktime_get_real_ts64(&ts);
	add_device_randomness(&ts, sizeof(ts));

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	if (!tk->clock_valid) {
		raw_spin_unlock_irqrestore(&tk_core.lock, flags);
		return -ENODEV;
	}

	if (txc->modes & ADJ_SETOFFSET) {
		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = static_cast<s32>(txc->time.tv_usec);
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= NSEC_PER_USEC;
		ret = __timekeeping_inject_offset(&tk_core, &delta);
		if (ret) {
			raw_spin_unlock_irqrestore(&tk_core.lock, flags);
			return ret;
		}
		clock_set = true;
	}

	orig_tai = tai = tk->tai_offset;
	ret = ntp_adjtimex(tk->id, txc, &ts, &tai);

	if (tai != orig_tai) {
		tk->tai_offset = tai;
		tk->offs_tai = tk->offs_real + static_cast<s64>(tai) * NSEC_PER_SEC;
		timekeeping_update_from_shadow(&tk_core, TK_CLOCK_WAS_SET);
		clock_set = true;
	} else {
		tk_update_leap_state_all(&tk_core);
	}

	// A new frequency or tick length steers from now on, not from the next tick.
	if (txc->modes & (ADJ_FREQUENCY | ADJ_TICK))
		clock_set |= timekeeping_advance(false);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);

	if (ret >= 0) {
		if (clock_set)
			clock_was_set(HRTIMER_WALL_MASK);
		ntp_notify_cmos_timer(delta.tv_sec != 0);
	}
	return ret;
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	jiffies = static_cast<u32>(jiffies_64);
	calc_global_load();
}

namespace {

bool persistent_clock_exists;

}

void read_persistent_wall_and_boot_offset(timespec64 *wall_time, timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64(static_cast<s64>(sched_clock()));
}

void timekeeping_init()
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	timespec64 wall_time, boot_offset, wall_to_mono;
	unsigned long flags;

	tk_core.seq = SEQCNT_ZERO;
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

// Installs the clock source data in the timekeeper, with every other
// processor held: none may be reading the old clock source while it goes.
int change_clocksource(void *data)
{
	timekeeper *tk = &tk_core.shadow_timekeeper;
	clocksource *cs = static_cast<clocksource *>(data);
	clocksource *old;
	unsigned long flags;

	if (!try_module_get(cs->owner))
		return 0;
	if (cs->enable && cs->enable(cs)) {
		module_put(cs->owner);
		return 0;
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
	return 0;
}

}

int timekeeping_notify(clocksource *cs)
{
	timekeeper *tk = &tk_core.timekeeper;

	if (tk->mono.clock == cs)
		return 0;
	stop_machine(change_clocksource, cs, nullptr);
	tick_clock_notify();
	return tk->mono.clock == cs ? 0 : -1;
}
