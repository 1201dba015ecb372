#pragma once

#include <vorna/types.h>

void time_init();
