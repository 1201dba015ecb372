#pragma once

#include <vorna/types.h>

void sched_clock_init();
