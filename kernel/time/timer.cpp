// The timer wheel: per-processor bases of 8 levels of 64 buckets. A timer is
// hashed once into the bucket of its level and never moved (no cascading);
// farther timers land on coarser levels and may fire later, never earlier.
#include <vorna/cpu.h>
#include <vorna/delay.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/jump_label.h>
#include <vorna/jiffies.h>
#include <vorna/math64.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/posix-timers.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/sysctl.h>
#include <vorna/threads.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <vorna/timer_migration.h>
#include <vorna/workqueue.h>

// Advanced by the duty processor's tick (do_timer).
volatile unsigned long jiffies;
u64 jiffies_64;
DEFINE_RAW_SPINLOCK(jiffies_lock);
seqcount_t jiffies_seq;

u64 get_jiffies_64()
{
	return read_seqcount_stable(&jiffies_seq, [] { return jiffies_64; });
}

namespace {

constexpr unsigned int LVL_MASK = LVL_SIZE - 1;
constexpr u32 LVL_CLK_DIV = 1u << LVL_CLK_SHIFT;
constexpr u32 LVL_CLK_MASK = LVL_CLK_DIV - 1;
constexpr unsigned int LVL_OFFS(unsigned int n) { return n * LVL_SIZE; }

// Arming options of __mod_timer.
constexpr unsigned int ARM_PENDING_ONLY = 1;
constexpr unsigned int ARM_REDUCE = 2;
constexpr unsigned int ARM_NOT_PENDING = 4;

hlist_node *const TIMER_POISON = reinterpret_cast<hlist_node *>(0x122);

timer_base timer_bases[NR_CPUS][NR_BASES];

// "timer_migration"; the switches follow it under timer_keys_lock.
int sysctl_timer_migration = 1;
DEFINE_MUTEX(timer_keys_lock);
work_item timer_update_work = {WORK_DATA_INIT, {&timer_update_work.entry, &timer_update_work.entry},
			       timer_update_keys};

// Jiffies are 32-bit: a is after b when b - a is negative as a signed word.
bool time_after32(u32 a, u32 b) { return static_cast<s32>(b - a) < 0; }
bool time_before32(u32 a, u32 b) { return time_after32(b, a); }

u32 now32() { return static_cast<u32>(jiffies); }

unsigned int timer_get_idx(const timer_list *timer)
{
	return (timer->flags & TMR_INDEX) >> TMR_ARRAYSHIFT;
}

void timer_set_idx(timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TMR_INDEX) | (idx << TMR_ARRAYSHIFT);
}

// Rounded up by one granule, so the timer never fires before its expiry.
unsigned int calc_index(u32 expires, unsigned int lvl, u32 *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return LVL_OFFS(lvl) + (expires & LVL_MASK);
}

unsigned int wheel_index(u32 expires, u32 clk, u32 *bucket_expiry)
{
	u32 delta = expires - clk;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH - 1; lvl++)
		if (delta < LVL_START(lvl + 1))
			return calc_index(expires, lvl, bucket_expiry);

	if (static_cast<s32>(delta) < 0) {
		// Already due: the current bucket, processed next.
		*bucket_expiry = clk;
		return clk & LVL_MASK;
	}
	if (delta >= WHEEL_TIMEOUT_CUTOFF)
		expires = clk + WHEEL_TIMEOUT_MAX;
	return calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
}

timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TMR_CPU);
}

timer_base *get_target_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, smp_processor_id());
}

// Brings a base that slept through ticks up to the present, so that a timer
// hashed into it gets the level of its real distance.
void __forward_timer_base(timer_base *base, u32 jnow)
{
	if (!time_after32(jnow, base->base_clock))
		return;
	if (time_after32(base->first_expiry, jnow)) {
		base->base_clock = jnow;
	} else {
		if (WARN_ON_ONCE(time_before32(base->first_expiry, base->base_clock)))
			return;
		base->base_clock = base->first_expiry;
	}
}

void forward_timer_base(timer_base *base)
{
	__forward_timer_base(base, now32());
}

void enqueue_timer(timer_base *base, timer_list *timer, unsigned int idx, u32 bucket_expiry)
{
	hlist_add_head(&timer->link, base->buckets + idx);
	__set_bit(idx, base->bucket_bitmap);
	timer_set_idx(timer, idx);

	if (time_before32(bucket_expiry, base->first_expiry)) {
		base->first_expiry = bucket_expiry;
		base->has_timers = true;
		base->needs_recalc = false;
		// The base's processor stopped its tick for a later event: it must
		// look at its next event again. Only pinned timers land on an idle
		// base; deferrable ones never wake it.
		if (READ_ONCE(nohz_timers_on) && !(timer->flags & TMR_DEFERRABLE) && base->idle) {
			WARN_ON_ONCE(!(timer->flags & TMR_PINNED));
			wake_up_nohz_cpu(static_cast<int>(base->cpu));
		}
	}
}

void internal_add_timer(timer_base *base, timer_list *timer)
{
	u32 bucket_expiry;
	unsigned int idx = wheel_index(static_cast<u32>(timer->expires), base->base_clock,
				       &bucket_expiry);

	enqueue_timer(base, timer, idx, bucket_expiry);
}

void detach_timer(timer_list *timer, bool clear_pending)
{
	hlist_node *entry = &timer->link;

	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = TIMER_POISON;
}

int detach_if_pending(timer_list *timer, timer_base *base, bool clear_pending)
{
	if (!timer_pending(timer))
		return 0;

	unsigned int idx = timer_get_idx(timer);
	// The last timer of its bucket: the bucket empties and the base's first
	// expiry may have gone with it.
	if (!timer->link.next && timer->link.pprev == &base->buckets[idx].first) {
		__clear_bit(idx, base->bucket_bitmap);
		base->needs_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

// The base named by the flags, locked; retried while the timer migrates.
timer_base *lock_timer_base(timer_list *timer, unsigned long *flags)
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);

		if (!(tf & TMR_MIGRATING)) {
			timer_base *base = get_timer_base(tf);

			spin_lock_irqsave(&base->lock, *flags);
			if (timer->flags == tf)
				return base;
			spin_unlock_irqrestore(&base->lock, *flags);
		}
		barrier();
	}
}

int __mod_timer(timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long flags;
	u32 bucket_expiry = 0;
	u32 clk = 0;
	unsigned int idx = UINT32_MAX;
	timer_base *base;
	int ret = 0;

	if (!(options & ARM_NOT_PENDING) && timer_pending(timer)) {
		// Pushing a pending timer's expiry around is the common case: when the
		// bucket stays the same only the expiry changes.
		if (timer->expires == expires)
			return 1;
		if ((options & ARM_REDUCE) && !time_after32(timer->expires, expires))
			return 1;

		base = lock_timer_base(timer, &flags);
		if (!timer->callback)
			goto out_unlock;
		forward_timer_base(base);

		if (timer_pending(timer) && (options & ARM_REDUCE) &&
		    !time_after32(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}

		clk = base->base_clock;
		idx = wheel_index(static_cast<u32>(expires), clk, &bucket_expiry);
		if (idx == timer_get_idx(timer)) {
			if (!(options & ARM_REDUCE))
				timer->expires = expires;
			else if (time_after32(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		if (!timer->callback)
			goto out_unlock;
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & ARM_PENDING_ONLY))
		goto out_unlock;

	{
		timer_base *new_base = get_target_base(timer->flags);

		// A timer whose callback runs stays on its base, so that synchronous
		// deletion, which looks at the base's running timer, still finds it.
		if (base != new_base && base->running != timer) {
			timer->flags |= TMR_MIGRATING;
			spin_unlock(&base->lock);
			base = new_base;
			spin_lock(&base->lock);
			WRITE_ONCE(timer->flags, (timer->flags & ~TMR_BASEMASK) | base->cpu);
			forward_timer_base(base);
		}
	}

	timer->expires = expires;
	if (idx != UINT32_MAX && clk == base->base_clock)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int __timer_delete(timer_list *timer, bool shutdown)
{
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer) || shutdown) {
		timer_base *base = lock_timer_base(timer, &flags);

		ret = detach_if_pending(timer, base, true);
		if (shutdown)
			timer->callback = nullptr;
		spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

int __try_to_del_timer_sync(timer_list *timer, bool shutdown)
{
	unsigned long flags;
	int ret = -1;
	timer_base *base = lock_timer_base(timer, &flags);

	if (base->running != timer)
		ret = detach_if_pending(timer, base, true);
	if (shutdown && ret >= 0)
		timer->callback = nullptr;
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

// Waits by dropping and retaking the base lock until the callback has returned.
int __timer_delete_sync(timer_list *timer, bool shutdown)
{
	int ret;

	// Waiting in a hard interrupt for a callback that runs with interrupts on
	// can deadlock against that very callback.
	WARN_ON(in_hardirq() && !(timer->flags & TMR_IRQSAFE));
	do {
		ret = __try_to_del_timer_sync(timer, shutdown);
		if (ret < 0)
			barrier();
	} while (ret < 0);
	return ret;
}

// The first set bucket at or after clk in one level, wrapping inside the level:
// its distance in buckets, or -1.
int next_pending_bucket(timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int start = offset + clk, end = offset + LVL_SIZE;
	unsigned long pos = find_next_bit(base->bucket_bitmap, end, start);

	if (pos < end)
		return static_cast<int>(pos - start);
	pos = find_next_bit(base->bucket_bitmap, start, offset);
	return pos < start ? static_cast<int>(pos + LVL_SIZE - start) : -1;
}

// Moves the due buckets of every level to heads; returns how many levels were
// looked at. Level n + 1 is due only when the level-n clock is a multiple of 8.
unsigned int collect_expired_timers(timer_base *base, hash_list_head *heads)
{
	u32 clk = base->base_clock = base->first_expiry;
	unsigned int levels = 0;

	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (clk & LVL_MASK) + i * LVL_SIZE;

		if (__test_and_clear_bit(idx, base->bucket_bitmap)) {
			hash_list_head *vec = base->buckets + idx;

			heads[i].first = vec->first;
			if (vec->first)
				vec->first->pprev = &heads[i].first;
			vec->first = nullptr;
			levels = i + 1;
		}
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

void call_timer_fn(timer_list *timer, void (*fn)(timer_list *))
{
	int count = preempt_count();

	fn(timer);
	// A callback that leaves preemption disabled (or over-enabled) would
	// break every later one: report it once and repair the count.
	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", fn, count, preempt_count());
		preempt_count_set(count);
	}
}

void expire_timers(timer_base *base, hash_list_head *head)
{
	while (!hlist_empty(head)) {
		timer_list *timer = container_of(head->first, &timer_list::link);
		void (*fn)(timer_list *) = timer->callback;

		base->running = timer;
		detach_timer(timer, true);
		if (WARN_ON_ONCE(!fn)) {
			base->running = nullptr;
			continue;
		}
		if (timer->flags & TMR_IRQSAFE) {
			spin_unlock(&base->lock);
			call_timer_fn(timer, fn);
			spin_lock(&base->lock);
		} else {
			spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn);
			spin_lock_irq(&base->lock);
		}
		base->running = nullptr;
	}
}

void __run_timers(timer_base *base)
{
	hash_list_head heads[LVL_DEPTH];

	// Another processor expires this base and has dropped the lock for a callback.
	if (base->running)
		return;

	while (!time_before32(now32(), base->base_clock) &&
	       !time_before32(now32(), base->first_expiry)) {
		for (auto &h : heads)
			h.first = nullptr;
		unsigned int levels = collect_expired_timers(base, heads);

		WARN_ON_ONCE(!levels && !base->needs_recalc && base->has_timers);
		// One jiffy ahead while callbacks run: a timer re-armed for the current
		// jiffy lands in the next one.
		base->base_clock++;
		timer_recalc_next_expiry(base);

		while (levels--)
			expire_timers(base, heads + levels);
	}
}

void run_timer_base(timer_base *base)
{
	if (time_before32(now32(), READ_ONCE(base->first_expiry)))
		return;
	spin_lock_irq(&base->lock);
	__run_timers(base);
	spin_unlock_irq(&base->lock);
}

unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	unsigned int rem;

	// Skew per processor, so that processors do not all fire on the same tick.
	j += static_cast<unsigned long>(cpu) * 3;
	rem = static_cast<unsigned int>(j % HZ);
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= static_cast<unsigned long>(cpu) * 3;

	return time_after32(static_cast<u32>(j), now32()) ? j : original;
}

}

timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu)
{
	int index = (tflags & TMR_DEFERRABLE) ? BASE_DEF : (tflags & TMR_PINNED) ? BASE_LOCAL : BASE_GLOBAL;

	return &timer_bases[cpu][index];
}

unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	u32 be;
	unsigned int idx = wheel_index(static_cast<u32>(expires), static_cast<u32>(clk), &be);

	*bucket_expiry = be;
	return idx;
}

// The earliest bucket expiry over all levels; stops at the first level whose
// event comes before the next level's granule boundary.
void timer_recalc_next_expiry(timer_base *base)
{
	u32 clk = base->base_clock;
	u32 next = clk + NEXT_TIMER_MAX_DELTA;

	for (unsigned int lvl = 0, offset = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, clk & LVL_MASK);
		u32 lvl_clk = clk & LVL_CLK_MASK;

		if (pos >= 0) {
			u32 tmp = (clk + static_cast<u32>(pos)) << LVL_SHIFT(lvl);

			if (time_before32(tmp, next))
				next = tmp;
			if (static_cast<u32>(pos) <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		clk = (clk >> LVL_CLK_SHIFT) + (lvl_clk ? 1 : 0);
	}

	base->first_expiry = next;
	base->needs_recalc = false;
	base->has_timers = next != base->base_clock + NEXT_TIMER_MAX_DELTA;
}

void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags,
		    const char *name, lock_class_key *key)
{
	(void)name;
	(void)key;
	if (WARN_ON_ONCE(flags & ~TMR_INIT_FLAGS))
		flags &= TMR_INIT_FLAGS;
	timer->link.pprev = nullptr;
	timer->link.next = nullptr;
	timer->callback = callback;
	timer->flags = flags | smp_processor_id();
}

int mod_timer(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int mod_timer_pending(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, ARM_PENDING_ONLY);
}

int timer_reduce(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, ARM_REDUCE);
}

void add_timer(timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	__mod_timer(timer, timer->expires, ARM_NOT_PENDING);
}

void add_timer_local(timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer->flags |= TMR_PINNED;
	__mod_timer(timer, timer->expires, ARM_NOT_PENDING);
}

void add_timer_global(timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer->flags &= ~TMR_PINNED;
	__mod_timer(timer, timer->expires, ARM_NOT_PENDING);
}

void add_timer_on(timer_list *timer, int cpu)
{
	unsigned long flags;

	if (WARN_ON_ONCE(timer_pending(timer)))
		return;

	timer->flags |= TMR_PINNED;
	timer_base *new_base = get_timer_cpu_base(timer->flags, static_cast<unsigned int>(cpu));
	timer_base *base = lock_timer_base(timer, &flags);

	if (!timer->callback) {
		spin_unlock_irqrestore(&base->lock, flags);
		return;
	}
	if (base != new_base) {
		timer->flags |= TMR_MIGRATING;
		spin_unlock(&base->lock);
		base = new_base;
		spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TMR_BASEMASK) | static_cast<u32>(cpu));
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
}

int timer_delete(timer_list *timer) { return __timer_delete(timer, false); }
int timer_shutdown(timer_list *timer) { return __timer_delete(timer, true); }
int timer_delete_sync_try(timer_list *timer) { return __try_to_del_timer_sync(timer, false); }
int timer_delete_sync(timer_list *timer) { return __timer_delete_sync(timer, false); }
int timer_shutdown_sync(timer_list *timer) { return __timer_delete_sync(timer, true); }

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, smp_processor_id());
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, smp_processor_id());
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, true) - j0;
}

void run_timer_softirq()
{
	timer_base *bases = timer_bases[smp_processor_id()];

	run_timer_base(&bases[BASE_LOCAL]);
	run_timer_base(&bases[BASE_GLOBAL]);
	run_timer_base(&bases[BASE_DEF]);
	if (READ_ONCE(nohz_timers_on))
		tmigr_handle_remote();
}

// A base is due once jiffies reach its first expiry; a lazily deleted first
// timer leaves it due early, and the expiry pass then finds the true one.
bool timer_base_due(const timer_base *base)
{
	return !time_before32(now32(), READ_ONCE(base->first_expiry));
}

void raise_timer_softirq()
{
	if (static_branch_unlikely(&force_irqthreads_key))
		raise_ktimers_thread(TIMER_SOFTIRQ);
	else
		raise_softirq(TIMER_SOFTIRQ);
}

void run_local_timers()
{
	timer_base *bases = timer_bases[smp_processor_id()];

	hrtimer_run_queues();
	if (timer_base_due(&bases[BASE_LOCAL]) || timer_base_due(&bases[BASE_GLOBAL]) ||
	    timer_base_due(&bases[BASE_DEF]) || tmigr_requires_handle_remote())
		raise_timer_softirq();
}

// Every processor's share of a tick, from its tick interrupt.
void update_process_times(int user_tick)
{
	account_process_tick(get_current(), user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	if (in_hardirq())
		irq_work_tick();
	sched_tick();
	run_posix_cpu_timers();
}

void timers_init()
{
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		for (auto &base : timer_bases[cpu]) {
			spin_lock_init(&base.lock);
			base.cpu = cpu;
			base.running = nullptr;
			base.base_clock = now32();
			base.first_expiry = base.base_clock + NEXT_TIMER_MAX_DELTA;
			base.needs_recalc = false;
			base.idle = false;
			base.has_timers = false;
			bitmap_zero(base.bucket_bitmap, WHEEL_SIZE);
			for (auto &head : base.buckets)
				INIT_HLIST_HEAD(&head);
		}
	}
}

// The tickless switches: plain flags read without a lock.
bool nohz_timers_on;
bool migration_on;

namespace {

// The base's next event for tickless use; an empty base answers a time that
// never looks due.
u32 next_timer_of(timer_base *base, u32 basej)
{
	if (base->needs_recalc)
		timer_recalc_next_expiry(base);
	if (!base->has_timers)
		base->first_expiry = basej + NEXT_TIMER_MAX_DELTA;
	return base->first_expiry;
}

ktime_t jiffies_to_event(u32 next, u32 basej, ktime_t basem)
{
	return basem + static_cast<ktime_t>(static_cast<u64>(next - basej) * TICK_NSEC);
}

// The wheel's event against the first high-resolution timer, which in
// low-resolution mode only the tick can run: such an event is rounded up to
// the tick it falls in.
ktime_t cmp_next_hrtimer_event(ktime_t basem, ktime_t expires)
{
	ktime_t nextevt = hrtimer_get_next_event();

	if (expires <= nextevt)
		return expires;
	if (nextevt <= basem)
		return basem;
	return static_cast<ktime_t>(div_u64(static_cast<u64>(nextevt) + TICK_NSEC - 1, TICK_NSEC) * TICK_NSEC);
}

bool migration_wanted()
{
	return sysctl_timer_migration && (READ_ONCE(nohz_active) & 1);
}

}

unsigned long fetch_next_timer_interrupt(unsigned long basej, ktime_t basem, timer_base *base_local,
					 timer_base *base_global, next_events *tevt)
{
	u32 bj = static_cast<u32>(basej);
	u32 nl = next_timer_of(base_local, bj);
	u32 ng = next_timer_of(base_global, bj);
	bool local_first = !time_after32(nl, ng);
	u32 next = local_first ? nl : ng;

	// Due within a tick: no idle; a missed tick counts as due now.
	if (!time_after32(next, bj + 1)) {
		if (time_before32(next, bj))
			next = bj;
		tevt->local = jiffies_to_event(next, bj, basem);
		if (!local_first)
			tevt->global = tevt->local;
		return next;
	}

	if (!local_first && base_global->has_timers)
		tevt->global = jiffies_to_event(ng, bj, basem);
	if (base_local->has_timers)
		tevt->local = jiffies_to_event(nl, bj, basem);
	return next;
}

ktime_t __get_next_timer_interrupt(unsigned long basej, ktime_t basem, bool *idle)
{
	next_events tevt = {KTIME_MAX, KTIME_MAX};
	unsigned int cpu = smp_processor_id();
	timer_base *base_local = &timer_bases[cpu][BASE_LOCAL];
	timer_base *base_global = &timer_bases[cpu][BASE_GLOBAL];
	u32 bj = static_cast<u32>(basej);

	if (WARN_ON_ONCE(!cpu_online(cpu))) {
		if (idle)
			*idle = true;
		return KTIME_MAX;
	}

	spin_lock(&base_local->lock);
	spin_lock(&base_global->lock);

	u32 nextevt = static_cast<u32>(fetch_next_timer_interrupt(basej, basem, base_local, base_global, &tevt));
	bool idle_is_possible = time_after32(nextevt, bj + 1);

	if (idle_is_possible) {
		// The hierarchy says by when this processor must wake for global
		// timers, its own or those of other idle processors.
		u64 tmigr_evt;

		if (base_local->idle)
			tmigr_evt = tmigr_cpu_new_timer(static_cast<u64>(tevt.global));
		else if (idle)
			tmigr_evt = tmigr_cpu_deactivate(static_cast<u64>(tevt.global));
		else
			tmigr_evt = tmigr_quick_check(static_cast<u64>(tevt.global));

		if (tmigr_evt < static_cast<u64>(tevt.local)) {
			if (static_cast<s64>(tmigr_evt) < basem)
				tmigr_evt = static_cast<u64>(basem);
			nextevt = bj + static_cast<u32>(div_u64(tmigr_evt - static_cast<u64>(basem), TICK_NSEC));
			tevt.local = static_cast<ktime_t>(tmigr_evt);
		}
	}

	// A base that slept must not hash the next timer by a stale clock.
	__forward_timer_base(base_local, bj);
	__forward_timer_base(base_global, bj);

	if (idle) {
		if (!base_local->idle && time_after32(nextevt, bj + 1))
			base_local->idle = true;
		*idle = base_local->idle;
		// The hierarchy was told this processor goes idle, but it does not.
		if (!base_local->idle && idle_is_possible)
			tmigr_cpu_activate();
	}

	spin_unlock(&base_global->lock);
	spin_unlock(&base_local->lock);

	return cmp_next_hrtimer_event(basem, tevt.local);
}

ktime_t get_next_timer_interrupt(unsigned long basej, ktime_t basem)
{
	return __get_next_timer_interrupt(basej, basem, nullptr);
}

ktime_t timer_base_try_to_set_idle(unsigned long basej, ktime_t basem, bool *idle)
{
	if (*idle)
		return KTIME_MAX;
	return __get_next_timer_interrupt(basej, basem, idle);
}

void timer_clear_idle()
{
	// Only this processor reads its idle mark locked; a remote enqueue that
	// still sees it set merely wakes a processor that is awake.
	WRITE_ONCE(timer_bases[smp_processor_id()][BASE_LOCAL].idle, false);
	tmigr_cpu_activate();
}

bool timer_base_is_idle()
{
	return READ_ONCE(timer_bases[smp_processor_id()][BASE_LOCAL].idle);
}

// The caller has disabled interrupts.
void timer_lock_remote_bases(unsigned int cpu)
{
	spin_lock(&timer_bases[cpu][BASE_LOCAL].lock);
	spin_lock(&timer_bases[cpu][BASE_GLOBAL].lock);
}

void timer_unlock_remote_bases(unsigned int cpu)
{
	spin_unlock(&timer_bases[cpu][BASE_GLOBAL].lock);
	spin_unlock(&timer_bases[cpu][BASE_LOCAL].lock);
}

unsigned long fetch_next_timer_interrupt_remote(unsigned long basej, ktime_t basem,
					       next_events *tevt, unsigned int cpu)
{
	tevt->local = tevt->global = KTIME_MAX;
	return fetch_next_timer_interrupt(basej, basem, &timer_bases[cpu][BASE_LOCAL],
					  &timer_bases[cpu][BASE_GLOBAL], tevt);
}

void timer_expire_remote(unsigned int cpu)
{
	run_timer_base(&timer_bases[cpu][BASE_GLOBAL]);
}

void timers_update_nohz()
{
	queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &timer_update_work);
}

void timer_update_keys(work_item *work)
{
	(void)work;
	mutex_lock(&timer_keys_lock);
	WRITE_ONCE(migration_on, migration_wanted());
	WRITE_ONCE(nohz_timers_on, true);
	mutex_unlock(&timer_keys_lock);
}

int timer_migration_handler(const ctl_table *table, int write, void *buffer, size_t *lenp,
			    loff_t *ppos)
{
	mutex_lock(&timer_keys_lock);
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write)
		WRITE_ONCE(migration_on, migration_wanted());
	mutex_unlock(&timer_keys_lock);
	return ret;
}

namespace {

const ctl_table timer_sysctl[] = {
	{"timer_migration", &sysctl_timer_migration, sizeof(int), 0644, timer_migration_handler,
	 nullptr, SYSCTL_ZERO, SYSCTL_ONE},
};

}

int timer_sysctl_init()
{
	__register_sysctl_init("kernel", timer_sysctl, "timer_sysctl", 1);
	return 0;
}
device_initcall(timer_sysctl_init);

namespace {

// The wake-up timer of schedule_timeout, on the sleeper's stack.
struct process_timer {
	timer_list timer;
	task_struct *task;
};

}

void process_timeout(timer_list *t)
{
	wake_up_process(container_of(t, &process_timer::timer)->task);
}

long __sched schedule_timeout(long timeout)
{
	process_timer timer;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		// Only a wake-up ends this sleep.
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("%s: wrong timeout value %lx\n", "schedule_timeout", static_cast<unsigned long>(timeout));
		dump_stack();
		__set_current_state(TS_RUNNING);
		return 0;
	}

	unsigned long expire = static_cast<unsigned long>(timeout) + jiffies;

	timer.task = get_current();
	timer_init_key(&timer.timer, process_timeout, 0, "process_timeout", nullptr);
	timer.timer.expires = expire;
	add_timer(&timer.timer);
	schedule();
	// The timer lives on this stack: its callback must be over before we return.
	timer_delete_sync(&timer.timer);
	// A wake-up left the task running; this keeps it so when schedule()
	// returned without one.
	__set_current_state(TS_RUNNING);

	long left = static_cast<long>(expire - jiffies);
	return left < 0 ? 0 : left;
}

long __sched schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TS_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_killable(long timeout)
{
	__set_current_state(TS_KILLABLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TS_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_idle(long timeout)
{
	__set_current_state(TS_IDLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	unsigned long timeout = __msecs_to_jiffies(msecs);

	while (timeout)
		timeout = static_cast<unsigned long>(schedule_timeout_uninterruptible(static_cast<long>(timeout)));
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = __msecs_to_jiffies(msecs);

	while (timeout && !signal_pending(get_current()))
		timeout = static_cast<unsigned long>(schedule_timeout_interruptible(static_cast<long>(timeout)));
	return jiffies_to_msecs(timeout);
}
