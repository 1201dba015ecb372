#pragma once

#include <vorna/types.h>

void calibrate_delay();
// The loops per jiffy of the last processor calibrated.
extern unsigned long loops_per_jiffy;

// Sleeps at least that many milliseconds.
void msleep(unsigned int msecs);
// Sleeps interruptibly; the milliseconds left when a signal ended it early.
unsigned long msleep_interruptible(unsigned int msecs);

// Busy-waits: loop iterations (two instructions each), microseconds, milliseconds.
void __delay(unsigned long loops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
#define udelay(n) __udelay(n)
#define ndelay(n) __ndelay(n)
// The loop count for n units at lpj loops per jiffy; scale is HZ times the
// rounded-up 2^32 / (units per second).
unsigned long delay_loops(unsigned long lpj, unsigned long n, unsigned long scale);

static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		__udelay(1000);
}
