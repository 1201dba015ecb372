#pragma once

#include <vorna/types.h>

void calibrate_delay();

// Sleeps at least that many milliseconds.
void msleep(unsigned int msecs);
