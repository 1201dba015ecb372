// Tickless idle.
#include <vorna/jiffies.h>
#include <vorna/seqlock.h>
#include <vorna/tick.h>

void tick_irq_enter()
{
	// Stand-in: no tickless idle yet; the tick never stops, so jiffies need no catching up.
}

void tick_nohz_irq_exit()
{
	// Stand-in: no tickless idle yet, so there is no sleep-time interval to start.
}

bool tick_nohz_tick_stopped()
{
	// Stand-in: no tickless idle yet; the tick is never stopped.
	return false;
}

int tick_oneshot_notify()
{
	// Stand-in: no switch to oneshot mode yet; the tick stays periodic, so the
	// request to reconsider the mode is dropped.
	return 0;
}

// Stand-in: no tickless mode yet, so no processor ever sets bit 0.
unsigned int nohz_active;

int tick_check_oneshot_change(int allow_nohz)
{
	// Stand-in: no oneshot tick yet; the answer is always "stay": processors keep
	// the periodic tick and high-resolution timers stay in low-resolution mode.
	(void)allow_nohz;
	return 0;
}

void tick_setup_sched_timer(bool hrtimer)
{
	// Stand-in: no scheduler tick timer yet; tick_init_highres refuses every
	// switch, so nothing reaches this.
	(void)hrtimer;
}

void tick_nohz_idle_enter()
{
	// Stand-in: no tickless idle yet; the tick keeps running through idle.
}

void tick_nohz_idle_exit()
{
	// Stand-in: no tickless idle yet; the tick kept running, nothing to restore.
}

void tick_nohz_idle_stop_tick()
{
	// Stand-in: no tickless idle yet; the tick is never stopped.
}

void tick_nohz_idle_retain_tick()
{
	// Stand-in: no tickless idle yet; the tick is always retained.
}

void tick_nohz_idle_restart_tick()
{
	// Stand-in: no tickless idle yet; the tick never stopped.
}

bool tick_nohz_idle_got_tick()
{
	// Stand-in: no tickless idle yet; without a stopped tick the answer only
	// chooses between the two hooks above, which both do nothing.
	return false;
}

ktime_t get_jiffies_update(unsigned long *basej)
{
	// Stand-in: no tickless jiffies updates yet; the periodic tick advanced
	// jiffies one period before its next due time.
	struct update {
		unsigned long basej;
		ktime_t at;
	} u = read_seqcount_stable(&jiffies_seq, [] { return update{jiffies, tick_next_due - TICK_PERIOD_NS}; });

	*basej = u.basej;
	return u.at;
}

void tick_clock_notify()
{
	// Stand-in: no switch to oneshot mode yet, so a new high-resolution clock
	// source leaves nothing to reconsider.
}
