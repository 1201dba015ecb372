#pragma once

#include <vorna/types.h>

void hrtimers_init();
