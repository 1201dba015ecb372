// Tickless idle.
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
