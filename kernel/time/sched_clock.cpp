// The scheduler clock: nanoseconds since boot from the fastest registered
// counter, readable from any context through a two-copy latch.
#include <arch/irqflags.h>
#include <vorna/clocksource.h>
#include <vorna/compiler.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/printk.h>
#include <vorna/sched_clock.h>
#include <vorna/seqlock.h>
#include <vorna/syscore_ops.h>

namespace {

struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)();
	u32 mult;
	u32 shift;
};

u64 jiffy_sched_clock_read()
{
	// Jiffies start at 0 here, so the reader needs no offset.
	return static_cast<u32>(jiffies);
}

struct clock_data {
	seqcount_t seq;
	clock_read_data read_data[2];
	ktime_t wrap_kt;
	unsigned long rate;
	u64 (*actual_read_sched_clock)();
};

clock_data cd = {
	.seq = SEQCNT_ZERO,
	.read_data = {{0, 0, 0, jiffy_sched_clock_read, TICK_NSEC, 0}, {}},
	.wrap_kt = 0,
	.rate = 0,
	.actual_read_sched_clock = jiffy_sched_clock_read,
};

hrtimer sched_clock_timer;
bool sched_clock_timer_ready;

u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

// Readers use copy 1 while copy 0 changes, then copy 0 while copy 1 does.
void update_clock_read_data(const clock_read_data *rd)
{
	write_seqcount_latch(&cd.seq);
	cd.read_data[0] = *rd;
	write_seqcount_latch(&cd.seq);
	cd.read_data[1] = *rd;
}

void update_sched_clock()
{
	clock_read_data rd = cd.read_data[0];
	u64 cyc = cd.actual_read_sched_clock();

	rd.epoch_ns += cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	rd.epoch_cyc = cyc;
	update_clock_read_data(&rd);
}

void arm_refresh()
{
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
}

// The epoch must move on before the counter wraps past it.
hrtimer_restart sched_clock_poll(hrtimer *timer)
{
	update_sched_clock();
	hrtimer_forward(timer, hrtimer_cb_get_time(timer), cd.wrap_kt);
	return HRTIMER_RESTART;
}

// While suspended, time stands still at the epoch of the copy in use.
u64 suspended_sched_clock_read()
{
	unsigned int seq = read_seqcount_latch(&cd.seq);

	return cd.read_data[seq & 1].epoch_cyc;
}

int sched_clock_suspend(void *)
{
	clock_read_data *rd = &cd.read_data[0];

	update_sched_clock();
	hrtimer_cancel(&sched_clock_timer);
	rd->read_sched_clock = suspended_sched_clock_read;
	return 0;
}

void sched_clock_resume(void *)
{
	clock_read_data *rd = &cd.read_data[0];

	rd->epoch_cyc = cd.actual_read_sched_clock();
	arm_refresh();
	rd->read_sched_clock = cd.actual_read_sched_clock;
}

constexpr syscore_ops sched_clock_ops = {
	.suspend = sched_clock_suspend,
	.resume = sched_clock_resume,
	.shutdown = nullptr,
};

syscore sched_clock_syscore = {
	.node = {},
	.ops = &sched_clock_ops,
	.data = nullptr,
};

int sched_clock_syscore_init()
{
	register_syscore(&sched_clock_syscore);
	return 0;
}
device_initcall(sched_clock_syscore_init);

}

u64 sched_clock()
{
	unsigned int seq;
	u64 res;

	do {
		seq = read_seqcount_latch(&cd.seq);
		const clock_read_data *rd = &cd.read_data[seq & 1];
		u64 cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
	} while (read_seqcount_latch_retry(&cd.seq, seq));
	return res;
}

void sched_clock_register(u64 (*read)(), int bits, unsigned long rate)
{
	unsigned long flags;
	u32 new_mult, new_shift;
	char r_unit;

	if (cd.rate > rate)
		return;

	local_irq_save(flags);
	clocks_calc_mult_shift(&new_mult, &new_shift, static_cast<u32>(rate), NSEC_PER_SEC, 3600);
	u64 new_mask = CLOCKSOURCE_MASK(static_cast<unsigned int>(bits));
	cd.rate = rate;
	u64 wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);
	cd.wrap_kt = static_cast<ktime_t>(wrap);

	// Continue from where the old counter stands, without a jump.
	clock_read_data rd = cd.read_data[0];
	u64 new_epoch = read();
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	cd.actual_read_sched_clock = read;
	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = new_epoch;
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	if (sched_clock_timer_ready)
		arm_refresh();
	local_irq_restore(flags);

	unsigned long r = rate;
	if (r >= 4000000) {
		r = (r + 500000) / 1000000;
		r_unit = 'M';
	} else if (r >= 4000) {
		r = (r + 500) / 1000;
		r_unit = 'k';
	} else {
		r_unit = ' ';
	}
	u64 res = cyc_to_ns(1ULL, new_mult, new_shift);
	pr_info("sched_clock: %u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n", bits, r, r_unit,
		static_cast<unsigned long long>(res), static_cast<unsigned long long>(wrap));
}

void generic_sched_clock_init()
{
	unsigned long flags;

	if (cd.actual_read_sched_clock == jiffy_sched_clock_read)
		sched_clock_register(jiffy_sched_clock_read, 32, HZ);

	local_irq_save(flags);
	update_sched_clock();
	local_irq_restore(flags);

	hrtimer_setup(&sched_clock_timer, sched_clock_poll, CLOCK_MONOTONIC, HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
	sched_clock_timer_ready = true;
	arm_refresh();
}
