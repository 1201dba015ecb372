#pragma once

#include <vorna/types.h>

void calibrate_delay();

// Sleeps at least that many milliseconds.
void msleep(unsigned int msecs);

// Busy-waits: loop iterations (two instructions each), microseconds, milliseconds.
void __delay(unsigned long loops);
void __udelay(unsigned long usecs);
#define udelay(n) __udelay(n)

static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		__udelay(1000);
}
