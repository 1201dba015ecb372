#pragma once

#include <vorna/types.h>

void setup_per_cpu_areas();
