#pragma once

#include <vorna/types.h>

void tick_init();
