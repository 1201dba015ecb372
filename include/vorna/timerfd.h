// Timer file descriptors.
#pragma once

// The wall clock was set: cancel-on-set timers learn of it.
void timerfd_clock_was_set();
