// The oneshot tick and tickless idle: each processor's tick emulated by its
// scheduler timer once the tick device runs oneshot, stopped while the
// processor idles with nothing due, and jiffies caught up by whoever takes the
// next tick or interrupt. Also the idle sleep-time measurement for /proc/stat.
#include <vorna/clockchips.h>
#include <vorna/cmdline.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/math64.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/spinlock.h>
#include <vorna/tick.h>

#include "internals.h"
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/vmstat.h>
#include <arch/irqflags.h>

namespace {

DEFINE_PER_CPU(tick_state, tick_cpu_sched);

tick_state *this_ts() { return this_cpu_ptr(&tick_cpu_sched); }

// Soft interrupts that need not keep the tick of a processor that is not
// active: TIMER, IRQ_POLL, HRTIMER and RCU.
constexpr u32 SOFTIRQ_HOTPLUG_SAFE_MASK = 0x322;
static_assert(SOFTIRQ_HOTPLUG_SAFE_MASK == ((1u << TIMER_SOFTIRQ) | (1u << IRQ_POLL_SOFTIRQ) |
					    (1u << HRTIMER_SOFTIRQ) | (1u << RCU_SOFTIRQ)));

// Ticks in a row with jiffies unchanged after which any processor catches them up.
constexpr u32 TICK_STALL_LIMIT = 5;

void set_expires(hrtimer *timer, ktime_t t)
{
	timer->node.expires = t;
	timer->soft_expires = t;
}

ktime_t read_tick_next_due()
{
	return read_seqcount_stable(&jiffies_seq, [] { return tick_next_due; });
}

// The last advance by the tickless code and the jiffies value it left.
struct jiffies_base {
	ktime_t mono;
	unsigned long jiffies;
};

jiffies_base read_jiffies_base()
{
	return read_seqcount_stable(&jiffies_seq, [] { return jiffies_base{jiffies_advanced_at, jiffies}; });
}

// ---- Idle sleep time ----

void tick_nohz_start_idle(tick_state *ts)
{
	write_seqcount_begin(&ts->idle_sleeptime_seq);
	ts->idle_entrytime = ktime_get();
	ts->flags |= TS_FLAG_IDLE_ACTIVE;
	write_seqcount_end(&ts->idle_sleeptime_seq);
}

void tick_nohz_stop_idle(tick_state *ts, ktime_t now)
{
	if (WARN_ON_ONCE(!(ts->flags & TS_FLAG_IDLE_ACTIVE)))
		return;
	ktime_t delta = now - ts->idle_entrytime;

	write_seqcount_begin(&ts->idle_sleeptime_seq);
	if (nr_iowait_cpu(smp_processor_id()) > 0)
		ts->iowait_sleeptime += delta;
	else
		ts->idle_sleeptime += delta;
	ts->idle_entrytime = now;
	ts->flags &= ~TS_FLAG_IDLE_ACTIVE;
	write_seqcount_end(&ts->idle_sleeptime_seq);
}

u64 get_cpu_sleep_time_us(tick_state *ts, const ktime_t *sleeptime, bool compute_delta,
			  u64 *last_update_time)
{
	if (!(READ_ONCE(nohz_active) & 1))
		return ~0ull;

	ktime_t now = ktime_get();

	if (last_update_time)
		*last_update_time = static_cast<u64>(__ktime_divns(now, NSEC_PER_USEC));
	ktime_t idle = read_seqcount_stable(&ts->idle_sleeptime_seq, [ts, sleeptime, compute_delta, now] {
		ktime_t t = *sleeptime;
		if ((ts->flags & TS_FLAG_IDLE_ACTIVE) && compute_delta && now > ts->idle_entrytime)
			t += now - ts->idle_entrytime;
		return t;
	});

	return static_cast<u64>(__ktime_divns(idle, NSEC_PER_USEC));
}

// ---- The tick in oneshot modes ----

void tick_sched_do_timer(tick_state *ts, ktime_t now)
{
	int cpu = smp_processor_id();

	// The duty processor gave the duty up in idle: the first tick takes it.
	if (READ_ONCE(tick_duty_cpu) == TICK_DO_TIMER_NONE)
		WRITE_ONCE(tick_duty_cpu, cpu);
	if (READ_ONCE(tick_duty_cpu) == cpu)
		tick_do_update_jiffies64(now);

	// A duty processor that cannot take its interrupts must not stop time.
	if (ts->tick_jiffies == static_cast<u32>(jiffies)) {
		if (++ts->stall_ticks >= TICK_STALL_LIMIT) {
			tick_do_update_jiffies64(now);
			ts->stall_ticks = 0;
			ts->tick_jiffies = static_cast<u32>(jiffies);
		}
	} else {
		ts->stall_ticks = 0;
		ts->tick_jiffies = static_cast<u32>(jiffies);
	}

	if (ts->flags & TS_FLAG_INIDLE)
		ts->got_idle_tick = 1;
}

void tick_sched_handle(tick_state *ts)
{
	if (ts->flags & TS_FLAG_STOPPED) {
		// A tick taken while stopped counts as idle time at restart.
		if (is_idle_task(get_current()))
			ts->idle_jiffies++;
		ts->stopped_expiry = 0;
	}
	update_process_times(0);
}

// Arms the scheduler timer (high-resolution mode) or the tick device at expires.
void tick_arm(tick_state *ts, ktime_t expires)
{
	if (ts->flags & TS_FLAG_HIGHRES) {
		hrtimer_start(&ts->sched_timer, expires,
			      HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED | HRTIMER_MODE_HARD);
	} else {
		set_expires(&ts->sched_timer, expires);
		tick_program_event(expires, 1);
	}
}

// ---- Tickless idle ----

unsigned int softirq_reports;

bool can_stop_idle_tick(int cpu, tick_state *ts)
{
	WARN_ON_ONCE(!cpu_online(static_cast<unsigned int>(cpu)));

	if (!(ts->flags & TS_FLAG_NOHZ))
		return false;
	if (need_resched())
		return false;

	u32 pending = local_softirq_pending();
	if (!cpu_active(static_cast<unsigned int>(cpu)))
		pending &= ~SOFTIRQ_HOTPLUG_SAFE_MASK;
	if (pending) {
		if (softirq_reports < 10) {
			pr_warn("NOHZ tick-stop error: local softirq work is pending, handler #%02x!!!\n",
				pending);
			softirq_reports++;
		}
		return false;
	}
	return true;
}

void tick_nohz_stop_tick(tick_state *ts, int cpu)
{
	u64 basemono = ts->computed_base;
	ktime_t expires = static_cast<ktime_t>(ts->computed_expiry);
	bool was_stopped = ts->flags & TS_FLAG_STOPPED;
	bool timer_idle = was_stopped;

	ts->computed_base = 0;

	// The wheel learns that this processor sleeps; it may find an earlier event.
	ktime_t tmr = timer_base_try_to_set_idle(ts->last_jiffies, static_cast<ktime_t>(basemono), &timer_idle);
	if (tmr < expires)
		expires = tmr;

	if (timer_idle) {
		// Hand the jiffies duty on; remember holding it, so that this processor
		// keeps the deferment limit while nobody has it.
		if (READ_ONCE(tick_duty_cpu) == cpu) {
			WRITE_ONCE(tick_duty_cpu, TICK_DO_TIMER_NONE);
			ts->flags |= TS_FLAG_DO_TIMER_LAST;
		} else if (READ_ONCE(tick_duty_cpu) != TICK_DO_TIMER_NONE) {
			ts->flags &= ~TS_FLAG_DO_TIMER_LAST;
		}

		bool unchanged = false;
		if (was_stopped && expires == ts->stopped_expiry) {
			if (expires == KTIME_MAX || expires == hrtimer_get_expires(&ts->sched_timer)) {
				unchanged = true;
			} else {
				clockevent_device *dev = tick_get_device(cpu)->event_device;
				WARN_ONCE(1,
					  "basemono: %llu ts->next_tick: %llu dev->next_event: %llu timer->active: %d timer->expires: %llu\n",
					  static_cast<unsigned long long>(basemono),
					  static_cast<unsigned long long>(ts->stopped_expiry),
					  static_cast<unsigned long long>(dev ? dev->next_event : 0),
					  hrtimer_active(&ts->sched_timer),
					  static_cast<unsigned long long>(hrtimer_get_expires(&ts->sched_timer)));
			}
		}

		if (!unchanged) {
			if (!was_stopped) {
				calc_load_nohz_start();
				quiet_vmstat();
				ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
				ts->flags |= TS_FLAG_STOPPED;
			}
			ts->stopped_expiry = expires;
			if (expires == KTIME_MAX) {
				if (ts->flags & TS_FLAG_HIGHRES)
					hrtimer_cancel(&ts->sched_timer);
				else
					tick_program_event(KTIME_MAX, 1);
			} else {
				tick_arm(ts, expires);
			}
		}
	}

	ts->idle_sleeps++;
	ts->idle_expires = expires;
	if (!was_stopped && (ts->flags & TS_FLAG_STOPPED)) {
		ts->idle_jiffies = ts->last_jiffies;
		nohz_balance_enter_idle(cpu);
	}
}

void tick_nohz_restart(tick_state *ts, ktime_t now)
{
	hrtimer_cancel(&ts->sched_timer);
	set_expires(&ts->sched_timer, ts->last_tick);
	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD_NS);
	tick_arm(ts, hrtimer_get_expires(&ts->sched_timer));
	ts->stopped_expiry = 0;
}

void tick_nohz_restart_sched_tick(tick_state *ts, ktime_t now)
{
	tick_do_update_jiffies64(now);
	timer_clear_idle();
	calc_load_nohz_stop();
	ts->flags &= ~TS_FLAG_STOPPED;
	tick_nohz_restart(ts, now);
}

void tick_nohz_account_idle_time(tick_state *ts, ktime_t now)
{
	ts->idle_exittime = now;
	unsigned long ticks = jiffies - ts->idle_jiffies;
	// A wrapped difference means no tick was slept through.
	if (ticks && ticks < 0x7fffffff)
		account_idle_ticks(ticks);
}

void tick_nohz_idle_update_tick(tick_state *ts, ktime_t now)
{
	tick_nohz_restart_sched_tick(ts, now);
	tick_nohz_account_idle_time(ts, now);
}

void tick_nohz_switch_to_nohz()
{
	if (!nohz_enabled)
		return;
	if (tick_switch_to_oneshot(tick_nohz_lowres_handler))
		return;
	tick_setup_sched_timer(false);
}

} // namespace

// ---- Global state ----

bool nohz_enabled = true;
unsigned int nohz_active;
int tick_skew;
ktime_t jiffies_advanced_at;

namespace {

int setup_tick_nohz(char *str)
{
	return kstrtobool(str, &nohz_enabled) == 0;
}
__setup("nohz=", setup_tick_nohz);

int skew_tick(char *str)
{
	get_option(&str, &tick_skew);
	return 0;
}
early_param("skew_tick", skew_tick);

} // namespace

tick_state *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

void tick_do_update_jiffies64(ktime_t now)
{
	// Quick check without the lock: most ticks on most processors stop here.
	if (now < read_tick_next_due())
		return;

	raw_spin_lock(&jiffies_lock);
	if (now < tick_next_due) {
		raw_spin_unlock(&jiffies_lock);
		return;
	}

	write_seqcount_begin(&jiffies_seq);
	ktime_t delta = now - tick_next_due;
	unsigned long ticks = 1;
	if (delta < TICK_PERIOD_NS) {
		jiffies_advanced_at += TICK_PERIOD_NS;
	} else {
		ticks = static_cast<unsigned long>(__ktime_divns(delta, TICK_PERIOD_NS)) + 1;
		jiffies_advanced_at += static_cast<ktime_t>(ticks) * TICK_PERIOD_NS;
	}
	tick_next_due = jiffies_advanced_at + TICK_PERIOD_NS;
	// Advances the 64-bit count; the load average follows each advance there.
	do_timer(ticks);
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	update_wall_time();
}

ktime_t get_jiffies_update(unsigned long *basej)
{
	jiffies_base b = read_jiffies_base();

	*basej = b.jiffies;
	return b.mono;
}

int tick_switch_to_oneshot(void (*handler)(clockevent_device *))
{
	tick_dev *td = tick_get_device(smp_processor_id());
	clockevent_device *dev = td->event_device;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) || (dev->features & CLOCK_EVT_FEAT_DUMMY)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return 0;
}

int tick_init_highres()
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}

int tick_oneshot_notify()
{
	__atomic_fetch_or(&this_ts()->recheck_mode, 1u, __ATOMIC_RELAXED);
	return 0;
}

void tick_clock_notify()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		__atomic_fetch_or(&per_cpu(tick_cpu_sched, cpu).recheck_mode, 1u, __ATOMIC_RELAXED);
}

int tick_check_oneshot_change(int allow_nohz)
{
	tick_state *ts = this_ts();

	if (!(__atomic_fetch_and(&ts->recheck_mode, ~1u, __ATOMIC_RELAXED) & 1))
		return 0;
	if (ts->flags & TS_FLAG_NOHZ)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;
	tick_nohz_switch_to_nohz();
	return 0;
}

hrtimer_restart tick_nohz_handler(hrtimer *timer)
{
	tick_state *ts = container_of(timer, &tick_state::sched_timer);
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	if (in_hardirq())
		tick_sched_handle(ts);
	else
		ts->stopped_expiry = 0;

	// A stopped tick is re-armed by the idle path, not here.
	if (ts->flags & TS_FLAG_STOPPED)
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, TICK_PERIOD_NS);
	return HRTIMER_RESTART;
}

void tick_nohz_lowres_handler(clockevent_device *dev)
{
	tick_state *ts = this_ts();

	dev->next_event = KTIME_MAX;
	if (tick_nohz_handler(&ts->sched_timer) == HRTIMER_RESTART)
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

void tick_setup_sched_timer(bool hrtimer)
{
	tick_state *ts = this_ts();
	ktime_t expires;

	hrtimer_setup(&ts->sched_timer, tick_nohz_handler, CLOCK_MONOTONIC, HRTIMER_MODE_ABS | HRTIMER_MODE_HARD);
	if (hrtimer)
		ts->flags |= TS_FLAG_HIGHRES;

	raw_spin_lock(&jiffies_lock);
	write_seqcount_begin(&jiffies_seq);
	if (!jiffies_advanced_at) {
		// Align the emulated tick to the tick grid.
		u64 rem = static_cast<u64>(tick_next_due) % TICK_PERIOD_NS;
		if (rem)
			tick_next_due += TICK_PERIOD_NS - static_cast<ktime_t>(rem);
		jiffies_advanced_at = tick_next_due;
	}
	expires = jiffies_advanced_at;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);

	if (tick_skew) {
		u64 offset = TICK_PERIOD_NS / 2 / num_possible_cpus();
		expires += static_cast<ktime_t>(offset * static_cast<u64>(smp_processor_id()));
	}
	set_expires(&ts->sched_timer, expires);
	hrtimer_forward(&ts->sched_timer, ktime_get(), TICK_PERIOD_NS);
	tick_arm(ts, hrtimer_get_expires(&ts->sched_timer));

	if (nohz_enabled) {
		ts->flags |= TS_FLAG_NOHZ;
		if (!(__atomic_fetch_or(&nohz_active, 1u, __ATOMIC_RELAXED) & 1))
			timers_update_nohz();
	}
}

ktime_t tick_nohz_next_event(tick_state *ts, int cpu)
{
	jiffies_base b = read_jiffies_base();
	u64 basemono = static_cast<u64>(b.mono), next_tick;
	unsigned long basejiff = b.jiffies;

	ts->last_jiffies = static_cast<u32>(basejiff);
	ts->computed_base = basemono;

	if (rcu_needs_cpu() || irq_work_needs_cpu() || (local_softirq_pending() & (1u << TIMER_SOFTIRQ))) {
		next_tick = basemono + TICK_PERIOD_NS;
	} else {
		next_tick = static_cast<u64>(get_next_timer_interrupt(basejiff, static_cast<ktime_t>(basemono)));
		ts->next_timer = next_tick;
	}

	if (WARN_ON_ONCE(basemono > next_tick))
		next_tick = basemono;

	// Due within a tick: keep ticking, unless the tick is stopped already.
	if (next_tick - basemono <= static_cast<u64>(TICK_PERIOD_NS) && !(ts->flags & TS_FLAG_STOPPED)) {
		ts->computed_expiry = 0;
		return 0;
	}

	// Whoever keeps time must wake before the clock source wraps.
	u64 limit = KTIME_MAX;
	int duty = READ_ONCE(tick_duty_cpu);
	if (duty == cpu || (duty == TICK_DO_TIMER_NONE && (ts->flags & TS_FLAG_DO_TIMER_LAST)))
		limit = timekeeping_max_deferment();

	u64 expires = limit < static_cast<u64>(KTIME_MAX) - basemono ? basemono + limit : static_cast<u64>(KTIME_MAX);
	ts->computed_expiry = expires < next_tick ? expires : next_tick;
	return static_cast<ktime_t>(ts->computed_expiry);
}

void tick_nohz_idle_stop_tick()
{
	tick_state *ts = this_ts();
	int cpu = smp_processor_id();
	ktime_t expires;

	if (ts->computed_base)
		expires = static_cast<ktime_t>(ts->computed_expiry);
	else if (can_stop_idle_tick(cpu, ts))
		expires = tick_nohz_next_event(ts, cpu);
	else
		return;

	ts->idle_calls++;
	if (expires > 0)
		tick_nohz_stop_tick(ts, cpu);
	else
		ts->computed_base = 0;
}

void tick_nohz_idle_retain_tick()
{
	this_ts()->computed_base = 0;
}

void tick_nohz_idle_enter()
{
	tick_state *ts = this_ts();

	local_irq_disable();
	WARN_ON_ONCE(ts->computed_base);
	ts->flags |= TS_FLAG_INIDLE;
	tick_nohz_start_idle(ts);
	local_irq_enable();
}

void tick_nohz_irq_exit()
{
	tick_state *ts = this_ts();

	if (ts->flags & TS_FLAG_INIDLE)
		tick_nohz_start_idle(ts);
}

bool tick_nohz_idle_got_tick()
{
	tick_state *ts = this_ts();

	if (ts->got_idle_tick) {
		ts->got_idle_tick = 0;
		return true;
	}
	return false;
}

bool tick_nohz_tick_stopped()
{
	return this_ts()->flags & TS_FLAG_STOPPED;
}

void tick_nohz_idle_restart_tick()
{
	tick_state *ts = this_ts();

	if (ts->flags & TS_FLAG_STOPPED)
		tick_nohz_idle_update_tick(ts, ktime_get());
}

void tick_nohz_idle_exit()
{
	tick_state *ts = this_ts();

	local_irq_disable();
	WARN_ON_ONCE(!(ts->flags & TS_FLAG_INIDLE));
	WARN_ON_ONCE(ts->computed_base);

	ts->flags &= ~TS_FLAG_INIDLE;
	bool idle_active = ts->flags & TS_FLAG_IDLE_ACTIVE;
	bool stopped = ts->flags & TS_FLAG_STOPPED;
	if (idle_active || stopped) {
		ktime_t now = ktime_get();
		if (idle_active)
			tick_nohz_stop_idle(ts, now);
		if (stopped)
			tick_nohz_idle_update_tick(ts, now);
	}
	local_irq_enable();
}

void tick_irq_enter()
{
	tick_state *ts = this_ts();

	if (!(ts->flags & (TS_FLAG_STOPPED | TS_FLAG_IDLE_ACTIVE)))
		return;
	ktime_t now = ktime_get();
	if (ts->flags & TS_FLAG_IDLE_ACTIVE)
		tick_nohz_stop_idle(ts, now);
	if (ts->flags & TS_FLAG_STOPPED) {
		ts->idle_waketime = now;
		unsigned long flags;
		local_irq_save(flags);
		tick_do_update_jiffies64(now);
		local_irq_restore(flags);
	}
}

u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	tick_state *ts = tick_get_tick_sched(cpu);

	return get_cpu_sleep_time_us(ts, &ts->idle_sleeptime, !nr_iowait_cpu(cpu), last_update_time);
}

u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time)
{
	tick_state *ts = tick_get_tick_sched(cpu);

	return get_cpu_sleep_time_us(ts, &ts->iowait_sleeptime, nr_iowait_cpu(cpu), last_update_time);
}
