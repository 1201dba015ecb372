// NTP requests for tests whose host headers define the adjtimex names as macros.
#include <vorna/timex.h>

#include "ntp_env.h"

void env_ntp_set_tick(long tick_usec)
{
	kernel_timex txc = {};
	timespec64 now = {0, 0};
	s32 tai = 0;

	txc.modes = ADJ_TICK;
	txc.tick = tick_usec;
	ntp_adjtimex(0, &txc, &now, &tai);
}
