// CPU-time timers of processes and threads.
#include <vorna/posix-timers.h>

void run_posix_cpu_timers()
{
	// Stand-in: no CPU-time timers can be armed yet, so none expires.
}
