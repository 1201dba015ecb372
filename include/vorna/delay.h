#pragma once

#include <vorna/types.h>

void calibrate_delay();
