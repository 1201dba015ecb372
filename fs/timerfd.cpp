// Timer file descriptors.
#include <vorna/timerfd.h>

void timerfd_clock_was_set()
{
	// Stand-in: no timer file descriptors yet, so no cancel-on-set timer waits for this.
}
