#pragma once

#include <vorna/types.h>

void timekeeping_init();
