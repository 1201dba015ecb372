#pragma once

// Sets NTP's microseconds per tick; the tick length follows at once.
void env_ntp_set_tick(long tick_usec);
