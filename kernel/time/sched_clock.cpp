// The scheduler clock: nanoseconds since boot from the fastest registered
// counter, readable from any context through a two-copy latch.
#include <arch/irqflags.h>
#include <vorna/clocksource.h>
#include <vorna/compiler.h>
#include <vorna/jiffies.h>
#include <vorna/printk.h>
#include <vorna/sched_clock.h>
#include <vorna/seqlock.h>
#include <vorna/timer.h>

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

timer_list sched_clock_timer;
bool sched_clock_timer_ready;

u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

// Readers use copy 1 while copy 0 changes, then copy 0 while copy 1 does.
void update_clock_read_data(const clock_read_data *rd)
{
	write_seqcount_begin(&cd.seq);
	cd.read_data[0] = *rd;
	write_seqcount_end(&cd.seq);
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
	mod_timer(&sched_clock_timer, jiffies + nsecs_to_jiffies(static_cast<u64>(cd.wrap_kt)));
}

// The epoch must move on before the counter wraps past it.
void sched_clock_poll(timer_list *)
{
	unsigned long flags;

	local_irq_save(flags);
	update_sched_clock();
	local_irq_restore(flags);
	arm_refresh();
}

}

u64 sched_clock()
{
	unsigned int seq;
	u64 res;

	do {
		seq = read_seqcount_begin(&cd.seq);
		const clock_read_data *rd = &cd.read_data[seq & 1];
		u64 cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
	} while (read_seqcount_retry(&cd.seq, seq));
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

	// The refresh runs from the timer wheel until high-resolution timers
	// expire: the period is seconds, so a tick's lateness does not matter.
	timer_init_key(&sched_clock_timer, sched_clock_poll, TMR_IRQSAFE, "sched_clock_timer", nullptr);
	sched_clock_timer_ready = true;
	arm_refresh();
}
