// Clock sources: conversion factors, the rating-ordered list, selection of the
// best (or the named) counter and its hand-over to the timekeeper.
#define pr_fmt(fmt) "clocksource: " fmt

#include <vorna/atomic.h>
#include <vorna/clocksource.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kthread.h>
#include <vorna/moduleparam.h>
#include <vorna/math64.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/tick.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

namespace {

LIST_HEAD(clocksource_list);
DEFINE_MUTEX(clocksource_mutex);
DEFINE_SPINLOCK(watchdog_lock);
LIST_HEAD(watchdog_list);

clocksource *curr_clocksource;
clocksource *suspend_clocksource;
char override_name[CS_NAME_LEN];
bool finished_booting;

// Longest time the counter may run unread when it is wider than 32 bits.
constexpr u64 MAX_UPDATE_LENGTH = 600;

// The watchdog: the best clock source nobody asked to check, against which the
// watched ones are compared every half second.
clocksource *watchdog;
bool watchdog_running;
void clocksource_watchdog(timer_list *timer);
timer_list watchdog_timer = {
	.link = {},
	.expires = 0,
	.callback = clocksource_watchdog,
	.flags = 0,
};
atomic_t watchdog_reset_pending;
s64 watchdog_max_interval;
void clocksource_watchdog_work(work_item *work);
work_item watchdog_work = {WORK_DATA_INIT, {&watchdog_work.entry, &watchdog_work.entry},
			   clocksource_watchdog_work};
int __clocksource_watchdog_kthread();
void clocksource_stop_watchdog();

void clocksource_enqueue(clocksource *cs)
{
	list_head *entry = &clocksource_list;

	// Behind every clock source of equal or higher rating: ties keep their order.
	for (clocksource *tmp : list_entries<&clocksource::list>(&clocksource_list)) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

void clocksource_enqueue_watchdog(clocksource *cs)
{
	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
	} else {
		INIT_LIST_HEAD(&cs->wd_list);
		if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	}
}

void clocksource_dequeue_watchdog(clocksource *cs)
{
	if (cs != watchdog && (cs->flags & CLOCK_SOURCE_MUST_VERIFY)) {
		list_del_init(&cs->wd_list);
		clocksource_stop_watchdog();
	}
}

bool on_list(const clocksource *cs)
{
	for (clocksource *tmp : list_entries<&clocksource::list>(&clocksource_list))
		if (tmp == cs)
			return true;
	return false;
}

clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	if (!finished_booting)
		return nullptr;
	for (clocksource *cs : list_entries<&clocksource::list>(&clocksource_list)) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		return cs;
	}
	return nullptr;
}

void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	clocksource *best = clocksource_find_best(oneshot, skipcur);

	if (!best)
		return;

	if (override_name[0]) {
		for (clocksource *cs : list_entries<&clocksource::list>(&clocksource_list)) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strncmp(cs->name, override_name, CS_NAME_LEN - 1))
				continue;
			if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES)) {
				if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
					pr_warn("Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

void clocksource_select() { __clocksource_select(false); }
void clocksource_select_fallback() { __clocksource_select(true); }

void clocksource_suspend_select(bool fallback)
{
	clocksource *old = suspend_clocksource;

	suspend_clocksource = nullptr;
	for (clocksource *cs : list_entries<&clocksource::list>(&clocksource_list)) {
		if (!(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
			continue;
		if (fallback && cs == old)
			continue;
		if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
			suspend_clocksource = cs;
	}
}

void __clocksource_suspend_select(clocksource *cs)
{
	if (!(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

int clocksource_unbind(clocksource *cs)
{
	unsigned long flags;

	if (cs == watchdog) {
		clocksource_select_watchdog(true);
		if (cs == watchdog)
			return -EBUSY;
	}
	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}
	if (cs == suspend_clocksource)
		clocksource_suspend_select(true);

	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_dequeue_watchdog(cs);
	list_del_init(&cs->list);
	spin_unlock_irqrestore(&watchdog_lock, flags);
	return 0;
}

}

// The pair converting rate from into rate to with the most precision that still
// keeps maxsec seconds of counts times mult within 64 bits.
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp;
	u32 sft, sftacc = 32;

	tmp = (static_cast<u64>(maxsec) * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}

	for (sft = 32; sft > 0; sft--) {
		tmp = static_cast<u64>(to) << sft;
		tmp += from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = static_cast<u32>(tmp);
	*shift = sft;
}

// Half the nanoseconds the counter may run before the product with the largest
// adjusted mult overflows, or before the counter wraps.
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	u64 max_cycles = div64_u64(~0ULL, static_cast<u64>(mult) + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;

	u64 max_nsecs = static_cast<u64>(clocksource_cyc2ns(max_cycles, mult - maxadj, shift));
	if (max_cyc)
		*max_cyc = max_cycles;
	return max_nsecs >> 1;
}

namespace {

u32 clocksource_max_adjustment(clocksource *cs)
{
	return static_cast<u32>(div_u64(static_cast<u64>(cs->mult) * MAX_CLOCKSOURCE_ADJ_PERCENT, 100));
}

}

void __clocksource_update_freq_scale(clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = div64_u64(cs->mask, freq);
		sec = div64_u64(sec, scale);
		if (!sec)
			sec = 1;
		else if (sec > MAX_UPDATE_LENGTH && cs->mask > UINT32_MAX)
			sec = MAX_UPDATE_LENGTH;

		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale,
				       static_cast<u32>(sec * scale));
	}

	// The read-out uncertainty is at least one count and never below twice the
	// watchdog's skew unit.
	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = NSEC_PER_SEC / (scale * freq);
		if (cs->uncertainty_margin < 2 * WATCHDOG_MAX_SKEW)
			cs->uncertainty_margin = 2 * WATCHDOG_MAX_SKEW;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = CLOCKSOURCE_UNCERTAINTY_DEFAULT;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < 2 * WATCHDOG_MAX_SKEW);

	// NTP steers mult by up to 11 %: that must neither overflow nor underflow.
	cs->maxadj = clocksource_max_adjustment(cs);
	while (freq && ((cs->mult + cs->maxadj < cs->mult) || (cs->mult - cs->maxadj > cs->mult))) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}

	if (!freq && cs->mult + cs->maxadj < cs->mult)
		// The timekeeper's warning, without this file's prefix.
		printk_once(KERN_WARNING "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask,
						&cs->max_cycles);
	cs->max_raw_delta = (cs->mask >> 1) + (cs->mask >> 2) + (cs->mask >> 3);

	pr_info("%s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		static_cast<unsigned long long>(cs->mask), static_cast<unsigned long long>(cs->max_cycles),
		static_cast<long long>(cs->max_idle_ns));
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	unsigned long flags;

	if (WARN_ON_ONCE(static_cast<unsigned int>(cs->id) > static_cast<unsigned int>(CSID_MAX)))
		cs->id = CSID_GENERIC;
	if (cs->vdso_clock_mode < 0 || cs->vdso_clock_mode > VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	spin_unlock_irqrestore(&watchdog_lock, flags);

	clocksource_select();
	clocksource_select_watchdog(false);
	__clocksource_suspend_select(cs);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

int clocksource_unregister(clocksource *cs)
{
	int ret = 0;

	mutex_lock(&clocksource_mutex);
	if (on_list(cs))
		ret = clocksource_unbind(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

namespace {

constexpr unsigned long WATCHDOG_INTERVAL = HZ / 2;
constexpr s64 WATCHDOG_INTERVAL_MAX_NS = 2 * (WATCHDOG_INTERVAL * (NSEC_PER_SEC / HZ));
// After a read that the system disturbed too much: try again in 5 minutes.
constexpr unsigned long WATCHDOG_DISTURBED_PAUSE = 5 * 60 * HZ;

int verify_n_cpus = 8;
define_kernel_param(verify_n_cpus, "clocksource.verify_n_cpus", param_ops_int, &verify_n_cpus, 0644, -1, 0);

// The per-processor check's sets, under the clock-source mutex.
cpumask cpus_chosen, cpus_ahead, cpus_behind;
u64 csnow_mid;

// delta * mult >> shift with the product in 96 bits, for deltas beyond max_cycles.
u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	u64 lo = (static_cast<u64>(static_cast<u32>(a)) * mul) >> shift;
	u64 hi = static_cast<u64>(static_cast<u32>(a >> 32)) * mul;

	return shift >= 32 ? lo + (hi >> (shift - 32)) : lo + (hi << (32 - shift));
}

u64 cycles_to_nsec_safe(clocksource *cs, u64 start, u64 end)
{
	u64 delta = (end - start) & cs->mask;

	// A delta this large means the counter went backwards.
	if (delta > cs->max_raw_delta)
		return 0;
	if (delta < cs->max_cycles)
		return static_cast<u64>(clocksource_cyc2ns(delta, cs->mult, cs->shift));
	return mul_u64_u32_shr(delta, cs->mult, cs->shift);
}

unsigned int watchdog_read_retries()
{
	unsigned int n = num_online_cpus();

	return (n > 1 ? __fls(n) : 0) / 2 + 1;
}

enum wd_read_status { WD_READ_SUCCESS, WD_READ_UNSTABLE, WD_READ_SKIP };

void clocksource_reset_watchdog()
{
	for (clocksource *cs : list_entries<&clocksource::wd_list>(&watchdog_list))
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
}

// The watchdog, the clock source, the watchdog twice more, with interrupts
// off: the sandwich must be tight for the comparison to mean anything.
wd_read_status cs_watchdog_read(clocksource *cs, u64 *csnow, u64 *wdnow)
{
	unsigned int retries = watchdog_read_retries();
	s64 wd_delay = 0, wd_seq = 0;
	unsigned int nretries;

	for (nretries = 0; nretries <= retries; nretries++) {
		unsigned long flags;

		local_irq_save(flags);
		*wdnow = watchdog->read(watchdog);
		*csnow = cs->read(cs);
		u64 wd_end = watchdog->read(watchdog);
		u64 wd_end2 = watchdog->read(watchdog);
		local_irq_restore(flags);

		wd_delay = static_cast<s64>(cycles_to_nsec_safe(watchdog, *wdnow, wd_end));
		if (wd_delay <= static_cast<s64>(watchdog->uncertainty_margin) + cs->uncertainty_margin) {
			if (nretries > 1 && nretries >= retries)
				pr_warn("timekeeping watchdog on CPU%d: %s retried %d times before success\n",
					smp_processor_id(), watchdog->name, nretries);
			return WD_READ_SUCCESS;
		}
		// Two watchdog reads in a row that far apart: the system is too busy
		// for a fair comparison.
		wd_seq = static_cast<s64>(cycles_to_nsec_safe(watchdog, wd_end, wd_end2));
		if (wd_seq > static_cast<s64>(watchdog->uncertainty_margin)) {
			pr_info("timekeeping watchdog on CPU%d: %s wd-wd read-back delay of %lldns\n",
				smp_processor_id(), watchdog->name, static_cast<long long>(wd_seq));
			pr_info("wd-%s-wd read-back delay of %lldns, clock-skew test skipped!\n", cs->name,
				static_cast<long long>(wd_delay));
			return WD_READ_SKIP;
		}
	}
	pr_warn("timekeeping watchdog on CPU%d: wd-%s-wd excessive read-back delay of %lldns vs. limit of %ldns, wd-wd read-back delay only %lldns, attempt %d, marking %s unstable\n",
		smp_processor_id(), cs->name, static_cast<long long>(wd_delay),
		static_cast<long>(WATCHDOG_MAX_SKEW), static_cast<long long>(wd_seq), nretries, cs->name);
	return WD_READ_UNSTABLE;
}

// Watchdog lock held.
void __clocksource_unstable(clocksource *cs)
{
	cs->flags &= ~(CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_WATCHDOG);
	cs->flags |= CLOCK_SOURCE_UNSTABLE;

	// Not registered: nobody would select it, the rating alone goes.
	if (!on_list(cs)) {
		cs->rating = 0;
		return;
	}
	if (cs->mark_unstable)
		cs->mark_unstable(cs);
	// Re-rating needs the clock-source mutex: a thread does it.
	if (finished_booting)
		queue_work(system_percpu_wq, &watchdog_work);
}

void clocksource_watchdog(timer_list *timer)
{
	(void)timer;
	int reset_pending;

	spin_lock(&watchdog_lock);
	if (!watchdog_running)
		goto out;
	reset_pending = atomic_read(&watchdog_reset_pending);

	for (clocksource *cs : list_entries<&clocksource::wd_list>(&watchdog_list)) {
		u64 csnow, wdnow;

		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			if (finished_booting)
				queue_work(system_percpu_wq, &watchdog_work);
			continue;
		}

		wd_read_status read_ret = cs_watchdog_read(cs, &csnow, &wdnow);
		if (read_ret == WD_READ_UNSTABLE) {
			__clocksource_unstable(cs);
			continue;
		}
		if (read_ret == WD_READ_SKIP) {
			clocksource_reset_watchdog();
			watchdog_timer.expires += WATCHDOG_DISTURBED_PAUSE;
			break;
		}

		// A first look, or the first after a resume: only reference readings.
		if (!(cs->flags & CLOCK_SOURCE_WATCHDOG) || atomic_read(&watchdog_reset_pending)) {
			cs->flags |= CLOCK_SOURCE_WATCHDOG;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		s64 wd_nsec = static_cast<s64>(cycles_to_nsec_safe(watchdog, cs->wd_last, wdnow));
		s64 cs_nsec = static_cast<s64>(cycles_to_nsec_safe(cs, cs->cs_last, csnow));
		u64 wdlast = cs->wd_last, cslast = cs->cs_last;
		cs->cs_last = csnow;
		cs->wd_last = wdnow;

		if (atomic_read(&watchdog_reset_pending))
			continue;

		// A long-delayed check compares nothing trustworthy.
		s64 interval = max(cs_nsec, wd_nsec);
		if (interval > WATCHDOG_INTERVAL_MAX_NS) {
			if (system_state > SYSTEM_SCHEDULING && interval > 2 * watchdog_max_interval) {
				watchdog_max_interval = interval;
				pr_warn("Long readout interval, skipping watchdog check: cs_nsec: %lld wd_nsec: %lld\n",
					static_cast<long long>(cs_nsec), static_cast<long long>(wd_nsec));
			}
			watchdog_timer.expires = jiffies;
			continue;
		}

		u32 md = cs->uncertainty_margin + watchdog->uncertainty_margin;
		s64 skew = cs_nsec - wd_nsec;
		if ((skew < 0 ? -skew : skew) > static_cast<s64>(md)) {
			pr_warn("timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
				smp_processor_id(), cs->name);
			pr_warn("                      '%s' wd_nsec: %lld wd_now: %llx wd_last: %llx mask: %llx\n",
				watchdog->name, static_cast<long long>(wd_nsec), static_cast<unsigned long long>(wdnow),
				static_cast<unsigned long long>(wdlast), static_cast<unsigned long long>(watchdog->mask));
			pr_warn("                      '%s' cs_nsec: %lld cs_now: %llx cs_last: %llx mask: %llx\n",
				cs->name, static_cast<long long>(cs_nsec), static_cast<unsigned long long>(csnow),
				static_cast<unsigned long long>(cslast), static_cast<unsigned long long>(cs->mask));
			pr_warn("                      Clocksource '%s' skewed %lld ns (%lld ms) over watchdog '%s' interval of %lld ns (%lld ms)\n",
				cs->name, static_cast<long long>(skew), static_cast<long long>(skew / 1000000),
				watchdog->name, static_cast<long long>(wd_nsec), static_cast<long long>(wd_nsec / 1000000));
			if (curr_clocksource == cs)
				pr_warn("                      '%s' is current clocksource.\n", cs->name);
			else if (curr_clocksource)
				pr_warn("                      '%s' (not '%s') is current clocksource.\n",
					curr_clocksource->name, cs->name);
			else
				pr_warn("                      No current clocksource.\n");
			__clocksource_unstable(cs);
			continue;
		}

		if (cs == curr_clocksource && cs->tick_stable)
			cs->tick_stable(cs);

		// Continuous and checked against a continuous watchdog: good enough
		// for high resolution.
		if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS) &&
		    (watchdog->flags & CLOCK_SOURCE_IS_CONTINUOUS)) {
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
			if (finished_booting) {
				if (cs == curr_clocksource) {
					tick_clock_notify();
				} else {
					cs->flags |= CLOCK_SOURCE_RESELECT;
					queue_work(system_percpu_wq, &watchdog_work);
				}
			}
		}
	}

	if (reset_pending)
		atomic_dec(&watchdog_reset_pending);

	// The next check runs on the next online processor, so that successive
	// checks see every processor.
	if (!timer_pending(&watchdog_timer)) {
		unsigned int next_cpu = cpumask_next(smp_processor_id(), cpu_online_mask);

		if (next_cpu >= NR_CPUS)
			next_cpu = cpumask_first(cpu_online_mask);
		watchdog_timer.expires += WATCHDOG_INTERVAL;
		add_timer_on(&watchdog_timer, static_cast<int>(next_cpu));
	}
out:
	spin_unlock(&watchdog_lock);
}

// Watchdog lock held.
void clocksource_start_watchdog()
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	timer_init_key(&watchdog_timer, clocksource_watchdog, 0, "clocksource_watchdog", nullptr);
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, static_cast<int>(cpumask_first(cpu_online_mask)));
	watchdog_running = true;
}

// Watchdog lock held.
void clocksource_stop_watchdog()
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	timer_delete(&watchdog_timer);
	watchdog_running = false;
}

void clocksource_verify_one_cpu(void *arg)
{
	clocksource *cs = static_cast<clocksource *>(arg);

	csnow_mid = cs->read(cs);
}

// One other online processor, then n - 1 drawn at random, this one left out.
void clocksource_verify_choose_cpus()
{
	int n = verify_n_cpus;
	unsigned int cpu;

	if (n < 0 || static_cast<unsigned int>(n) >= num_online_cpus()) {
		cpumask_copy(&cpus_chosen, cpu_online_mask);
		cpumask_clear_cpu(smp_processor_id(), &cpus_chosen);
		return;
	}
	cpumask_clear(&cpus_chosen);
	if (n == 0 || num_online_cpus() <= 1)
		return;

	cpu = cpumask_first(cpu_online_mask);
	if (cpu == static_cast<unsigned int>(smp_processor_id()))
		cpu = cpumask_next(static_cast<int>(cpu), cpu_online_mask);
	if (WARN_ON_ONCE(cpu >= NR_CPUS))
		return;
	cpumask_set_cpu(cpu, &cpus_chosen);

	if (n > static_cast<int>(NR_CPUS))
		n = NR_CPUS;
	for (int i = 1; i < n; i++) {
		cpu = cpumask_next(static_cast<int>(__get_random_u32_below(NR_CPUS)) - 1, cpu_online_mask);
		if (cpu >= NR_CPUS)
			cpu = cpumask_first(cpu_online_mask);
		if (!WARN_ON_ONCE(cpu >= NR_CPUS))
			cpumask_set_cpu(cpu, &cpus_chosen);
	}
	cpumask_clear_cpu(smp_processor_id(), &cpus_chosen);
}

// Whether the other processors read cs in step with this one, as a report.
void clocksource_verify_percpu(clocksource *cs)
{
	s64 cs_nsec_max = 0, cs_nsec_min = KTIME_MAX;
	unsigned int cpu, testcpu;

	if (verify_n_cpus == 0)
		return;
	cpumask_clear(&cpus_ahead);
	cpumask_clear(&cpus_behind);
	// Nothing in this kernel preempts a thread that does not block, so this
	// thread stays on its processor through the cross calls below.
	preempt_disable();
	clocksource_verify_choose_cpus();
	if (cpumask_empty(&cpus_chosen)) {
		preempt_enable();
		pr_warn("Not enough CPUs to check clocksource '%s'.\n", cs->name);
		return;
	}
	testcpu = smp_processor_id();
	pr_info("Checking clocksource %s synchronization from CPU %d to CPUs %*pbl.\n", cs->name, testcpu,
		NR_CPUS, cpumask_bits(&cpus_chosen));
	for_each_cpu(cpu, &cpus_chosen) {
		u64 csnow_begin = cs->read(cs);
		smp_call_function_single(static_cast<int>(cpu), clocksource_verify_one_cpu, cs, 1);
		u64 csnow_end = cs->read(cs);

		if (static_cast<s64>((csnow_mid - csnow_begin) & cs->mask) < 0)
			cpumask_set_cpu(cpu, &cpus_behind);
		if (static_cast<s64>((csnow_end - csnow_mid) & cs->mask) < 0)
			cpumask_set_cpu(cpu, &cpus_ahead);
		s64 cs_nsec = static_cast<s64>(cycles_to_nsec_safe(cs, csnow_begin, csnow_end));
		if (cs_nsec > cs_nsec_max)
			cs_nsec_max = cs_nsec;
		if (cs_nsec < cs_nsec_min)
			cs_nsec_min = cs_nsec;
	}
	preempt_enable();
	if (!cpumask_empty(&cpus_ahead))
		pr_warn("        CPUs %*pbl ahead of CPU %d for clocksource %s.\n", NR_CPUS,
			cpumask_bits(&cpus_ahead), testcpu, cs->name);
	if (!cpumask_empty(&cpus_behind))
		pr_warn("        CPUs %*pbl behind CPU %d for clocksource %s.\n", NR_CPUS,
			cpumask_bits(&cpus_behind), testcpu, cs->name);
	pr_info("        CPU %d check durations %lldns - %lldns for clocksource %s.\n", testcpu,
		static_cast<long long>(cs_nsec_min), static_cast<long long>(cs_nsec_max), cs->name);
}

}

void clocksource_select_watchdog(bool fallback)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource *old_wd = watchdog;
	if (fallback)
		watchdog = nullptr;

	for (clocksource *cs : list_entries<&clocksource::list>(&clocksource_list)) {
		if (cs->flags & CLOCK_SOURCE_MUST_VERIFY)
			continue;
		if (fallback && cs == old_wd)
			continue;
		if (!watchdog || cs->rating > watchdog->rating)
			watchdog = cs;
	}
	if (!watchdog)
		watchdog = old_wd;
	// A new watchdog: every watched clock source starts over.
	if (watchdog != old_wd)
		clocksource_reset_watchdog();
	clocksource_start_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

void clocksource_mark_unstable(clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CLOCK_SOURCE_UNSTABLE)) {
		if (on_list(cs) && list_empty(&cs->wd_list))
			list_add(&cs->wd_list, &watchdog_list);
		__clocksource_unstable(cs);
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

namespace {

// Clock-source mutex held: drops the unstable clock sources behind every
// usable one; whether a new selection is needed.
int __clocksource_watchdog_kthread()
{
	unsigned long flags;
	int select = 0;

	if (curr_clocksource && (curr_clocksource->flags & CLOCK_SOURCE_UNSTABLE) &&
	    (curr_clocksource->flags & CLOCK_SOURCE_VERIFY_PERCPU))
		clocksource_verify_percpu(curr_clocksource);

	spin_lock_irqsave(&watchdog_lock, flags);
	for (clocksource *cs : list_entries<&clocksource::wd_list>(&watchdog_list)) {
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			list_del_init(&cs->wd_list);
			list_del_init(&cs->list);
			cs->rating = 0;
			clocksource_enqueue(cs);
			select = 1;
		}
		if (cs->flags & CLOCK_SOURCE_RESELECT) {
			cs->flags &= ~CLOCK_SOURCE_RESELECT;
			select = 1;
		}
	}
	clocksource_stop_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
	return select;
}

int clocksource_watchdog_kthread(void *data)
{
	(void)data;
	mutex_lock(&clocksource_mutex);
	if (__clocksource_watchdog_kthread())
		clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}

void clocksource_watchdog_work(work_item *work)
{
	(void)work;
	// A thread of its own: the re-rating may switch clock sources, which
	// waits for every processor and so cannot run from a work item.
	kthread_run(clocksource_watchdog_kthread, nullptr, "kwatchdog");
}

}

// From here on registrations switch clock sources; before, the timekeeper keeps
// the jiffies clock it started on.
int clocksource_done_booting()
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = true;
	// Clock sources found unstable so far go before the first selection.
	__clocksource_watchdog_kthread();
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting);

namespace {

int boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		strscpy(override_name, str, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

int boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource(const_cast<char *>("acpi_pm"));
	}
	pr_warn("clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

}
