#pragma once

#include <vorna/types.h>

void tick_init();

// Whether this processor's tick device runs in oneshot mode.
bool tick_oneshot_mode_active();

// Interrupt entry and exit hooks of the tickless idle code.
void tick_irq_enter();
void tick_nohz_irq_exit();
// Whether this processor's tick is stopped.
bool tick_nohz_tick_stopped();
