// POSIX timers and CPU-time timers.
#pragma once

// The tick's check of the current task's CPU-time timers, interrupts disabled.
void run_posix_cpu_timers();
