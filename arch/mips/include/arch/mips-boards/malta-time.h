// The arithmetic of the board's clock measurement against the RTC.
#pragma once

#include <vorna/bcd.h>
#include <vorna/mc146818rtc.h>
#include <vorna/types.h>

// Seconds between two readings of the RTC's seconds register, one minute
// boundary allowed between them.
static inline int malta_rtc_elapsed(u8 first, u8 second, u8 reg_b)
{
	int a = first, b = second;

	if (!(reg_b & RTC_DM_BINARY)) {
		a = static_cast<int>(bcd2bin(first));
		b = static_cast<int>(bcd2bin(second));
	}
	int elapsed = b - a;
	return elapsed <= 0 ? elapsed + 60 : elapsed;
}

// Rounded to the nearest 10 kHz.
static inline u32 malta_round_freq(u32 hz)
{
	hz += 5000;
	return hz - hz % 10000;
}
