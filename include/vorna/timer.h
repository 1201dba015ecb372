#pragma once

#include <vorna/types.h>

void timers_init();
