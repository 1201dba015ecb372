#pragma once

#include <vorna/types.h>

void signals_init();
