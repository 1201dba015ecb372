// Clock sources: conversion factors, the rating-ordered list, selection of the
// best (or the named) counter and its hand-over to the timekeeper.
#define pr_fmt(fmt) "clocksource: " fmt

#include <vorna/clocksource.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/math64.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>
#include <vorna/tick.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>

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
	} else if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS) {
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	}
}

void clocksource_dequeue_watchdog(clocksource *cs)
{
	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY)
		list_del_init(&cs->wd_list);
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

// Stand-in: no watchdog timer yet; clock sources that ask to be checked stay
// unchecked and keep their rating.
void clocksource_select_watchdog(bool fallback)
{
	(void)fallback;
}

void clocksource_mark_unstable(clocksource *cs)
{
	// Stand-in: no watchdog yet to take an unstable clock source out of
	// selection; it stays registered with its rating.
	(void)cs;
}

// From here on registrations switch clock sources; before, the timekeeper keeps
// the jiffies clock it started on.
int clocksource_done_booting()
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = true;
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
