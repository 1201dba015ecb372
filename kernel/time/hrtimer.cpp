#include <vorna/hrtimer.h>
#include <vorna/string.h>

void hrtimers_init()
{
	// Stand-in: no high-resolution timers yet.
}

void clock_was_set_delayed()
{
	// Stand-in: no high-resolution timers yet whose clock bases would need it.
}

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode)
{
	// Stand-in: no clock bases yet; the record keeps the callback and mode.
	memset(timer, 0, sizeof(*timer));
	timer->callback = callback;
	timer->is_soft = !!(mode & HRTIMER_MODE_SOFT);
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
}

void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack, unsigned int mode)
{
	// Stand-in: no clock bases or expiry interrupt yet; the timer is recorded as
	// armed and never expires.
	timer->soft_expires = time;
	timer->expires = time + static_cast<ktime_t>(slack);
	timer->state = 1;
}

void hrtimers_resume_local()
{
	// Stand-in: no clock bases yet, so there is no expiry to re-program.
}
