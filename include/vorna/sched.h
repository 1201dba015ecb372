#pragma once

#include <vorna/types.h>

void sched_init();
