#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/sched.h>
#include <vorna/timer.h>

void timers_init()
{
	// Stand-in: no timer wheel yet.
}

// Stand-in: no tick advances it yet.
volatile unsigned long jiffies;

void msleep(unsigned int msecs)
{
	// Stand-in: no timers or scheduler yet; returns at once, so callers poll.
	(void)msecs;
}

long schedule_timeout(long timeout)
{
	// Stand-in: no timers yet to wake the sleeper; it is woken or sees the time
	// run out only as jiffies advance.
	unsigned long expire = jiffies + static_cast<unsigned long>(timeout);

	schedule();
	if (timeout >= MAX_SCHEDULE_TIMEOUT)
		return timeout;
	long left = static_cast<long>(expire - jiffies);
	return left < 0 ? 0 : left;
}
