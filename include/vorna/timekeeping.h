#pragma once

#include <vorna/types.h>

struct clocksource;

void timekeeping_init();

// Installs cs as the timekeeper's clock; 0 once it is installed, -1 if not.
int timekeeping_notify(clocksource *cs);
