// The tick counter.
#pragma once

#include <vorna/types.h>

constexpr unsigned int HZ = 100;

extern volatile unsigned long jiffies;

// Milliseconds to ticks, rounding up; the top-bit values give the largest offset.
static inline unsigned long msecs_to_jiffies(unsigned int m)
{
	if (m & 0x80000000u)
		return 0x3ffffffe;
	return (m + (1000 / HZ) - 1) / (1000 / HZ);
}
