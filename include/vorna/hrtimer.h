#pragma once

#include <vorna/types.h>

void hrtimers_init();

// The real-time clock was stepped: refresh the timer bases soon, from a context
// that may sleep.
void clock_was_set_delayed();
