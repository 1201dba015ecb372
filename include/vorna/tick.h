#pragma once

#include <vorna/types.h>

void tick_init();

// Whether this processor's tick device runs in oneshot mode.
bool tick_oneshot_mode_active();
