// The oneshot tick on the running board: an idle processor stops its tick while
// jiffies keep pace with the counter, "nohz=off" keeps it ticking, timers fire
// with high resolution after the switch, and idle time adds up across a
// tickless sleep.
#include <vorna/clockchips.h>
#include <vorna/delay.h>
#include <vorna/hrtimer.h>
#include <vorna/irqdesc.h>
#include <vorna/jiffies.h>
#include <vorna/kernel_stat.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/tick.h>
#include <vorna/timekeeping.h>
#include <arch/irqflags.h>

#include "internals.h"

namespace {

struct idle_sample {
	u32 irqs;
	unsigned long jiffies;
	ktime_t clock;	// monotonic time, ns: sched_clock counts jiffies with two possible CPUs
};

u32 timer_irqs(int cpu)
{
	clockevent_device *dev = tick_get_device(cpu)->event_device;
	irq_desc *desc = dev && dev->irq >= 0 ? irq_to_desc(static_cast<unsigned int>(dev->irq)) : nullptr;

	return desc ? READ_ONCE(desc->cpu_counts[cpu]) : 0;
}

idle_sample sample(int cpu)
{
	unsigned long flags;
	idle_sample s;

	local_irq_save(flags);
	s.irqs = timer_irqs(cpu);
	s.jiffies = jiffies;
	s.clock = ktime_get();
	local_irq_restore(flags);
	return s;
}

// The processor passed its switch to oneshot mode, which the first ticks after
// the clock source change bring.
bool oneshot_running(int cpu)
{
	return tick_get_tick_sched(cpu)->flags & (TS_FLAG_HIGHRES | TS_FLAG_NOHZ);
}

// With nothing runnable for a second, the tick stops: far fewer timer
// interrupts than ticks, while jiffies still advance at 100 per second of the
// counter. With "nohz=off" the tick keeps running through idle.
void idle_tick()
{
	int cpu = smp_processor_id();

	KTEST_ASSERT(oneshot_running(cpu));
	KTEST_ASSERT(tick_get_device(cpu)->event_device);
	KTEST_EXPECT(ktest_within_tries(3, [cpu] {
		idle_sample a = sample(cpu);
		msleep(1000);
		idle_sample b = sample(cpu);
		u64 ms = static_cast<u64>(b.clock - a.clock) / NSEC_PER_MSEC;
		u32 irqs = b.irqs - a.irqs;
		unsigned long j = b.jiffies - a.jiffies;
		u32 per_s = static_cast<u32>(irqs * 1000ull / ms);
		u32 jiffies_per_s = static_cast<u32>(j * 1000ull / ms);

		pr_info("nohz: idle CPU%d: %u timer interrupts, %lu jiffies in %llu ms (tick %s)\n", cpu, irqs, j,
			static_cast<unsigned long long>(ms), nohz_enabled ? "stopped" : "kept");
		// Host load delays ticks, never adds them: jiffies are caught up.
		if (jiffies_per_s < 95 || jiffies_per_s > 101)
			return false;
		return nohz_enabled ? per_s < 30 : per_s >= 90;
	}));
}

struct probe {
	hrtimer timer;
	ktime_t fired_at;
	volatile int fired;
};

hrtimer_restart probe_fn(hrtimer *t)
{
	probe *p = container_of(t, &probe::timer);

	p->fired_at = ktime_get();
	p->fired = 1;
	return HRTIMER_NORESTART;
}

// After the switch to high-resolution mode a timer fires at its expiry, not at
// the next tick: never early, and late by a small fraction of a tick.
void highres_timers()
{
	int cpu = smp_processor_id();

	KTEST_ASSERT(tick_get_tick_sched(cpu)->flags & TS_FLAG_HIGHRES);
	KTEST_EXPECT_EQ(hrtimer_resolution, 1u);

	// Offsets that fall between ticks.
	static const s64 offsets_us[] = {1250, 3300, 7070, 12345, 25500};
	for (s64 off : offsets_us) {
		KTEST_EXPECT(ktest_within_tries(3, [off] {
			probe p;
			p.fired = 0;
			hrtimer_setup(&p.timer, probe_fn, CLOCK_MONOTONIC, HRTIMER_MODE_ABS | HRTIMER_MODE_HARD);
			ktime_t expires = ktime_get() + off * NSEC_PER_USEC;
			hrtimer_start(&p.timer, expires, HRTIMER_MODE_ABS | HRTIMER_MODE_HARD);
			msleep(static_cast<unsigned int>(off / 1000) + 30);
			if (!p.fired) {
				hrtimer_cancel(&p.timer);
				KTEST_EXPECT(p.fired);
				return false;
			}
			ktime_t late = p.fired_at - expires;
			KTEST_EXPECT(late >= 0);
			if (late > TICK_PERIOD_NS / 4)
				pr_info("nohz: timer %lld us ahead fired %lld ns late\n", static_cast<long long>(off),
					static_cast<long long>(late));
			return late >= 0 && late <= TICK_PERIOD_NS / 4;
		}));
	}
}

u64 cpu_idle_charged(int cpu)
{
	const kernel_cpustat *k = &per_cpu(kcpustat, cpu);

	return READ_ONCE(k->cpustat[CPUTIME_IDLE]) + READ_ONCE(k->cpustat[CPUTIME_IOWAIT]);
}

// A tickless sleep adds to the processor's idle time, and the ticks slept
// through are charged to its idle counters when the tick restarts.
void idle_time()
{
	int cpu = smp_processor_id();
	tick_state *ts = tick_get_tick_sched(cpu);

	if (!nohz_enabled) {
		// Nobody is tickless: the sleep times are not measured.
		KTEST_EXPECT(!(ts->flags & TS_FLAG_NOHZ));
		KTEST_EXPECT_EQ(get_cpu_idle_time_us(cpu, nullptr), ~0ull);
		return;
	}
	KTEST_ASSERT(ts->flags & TS_FLAG_NOHZ);
	KTEST_EXPECT(ktest_within_tries(3, [cpu, ts] {
		u64 t0, t1;
		u64 idle0 = get_cpu_idle_time_us(cpu, &t0) + get_cpu_iowait_time_us(cpu, nullptr);
		u64 charged0 = cpu_idle_charged(cpu);
		u32 sleeps0 = ts->idle_sleeps;
		msleep(500);
		u64 idle1 = get_cpu_idle_time_us(cpu, &t1) + get_cpu_iowait_time_us(cpu, nullptr);
		u64 charged = cpu_idle_charged(cpu) - charged0;
		u64 slept = idle1 - idle0;
		u64 span = t1 - t0;

		KTEST_EXPECT(idle1 >= idle0);
		KTEST_EXPECT(slept <= span);
		// Idle ticks are charged whole, and only for ticks slept through.
		KTEST_EXPECT_EQ(charged % TICK_PERIOD_NS, 0u);
		KTEST_EXPECT(charged <= (span + 20000) * NSEC_PER_USEC);
		// The tick was stopped during the sleep; the idle time measured and the
		// idle ticks charged at the restarts are most of the span, the rest
		// being the suites' own work.
		return ts->idle_sleeps != sleeps0 && slept * 10 >= span * 8 && slept <= span &&
		       charged * 10 >= span * NSEC_PER_USEC * 7;
	}));
}

} // namespace

KTEST_SUITE(tick_sched, "sched_policy",
	    {"nohz.idle_tick", idle_tick},
	    {"nohz.highres_timers", highres_timers},
	    {"nohz.idle_time", idle_time});
