// Binary-coded decimal: two decimal digits in one byte, as real-time clock
// chips keep their time fields.
#pragma once

#include <vorna/types.h>

unsigned int _bcd2bin(u8 val);
u8 _bin2bcd(unsigned int val);	// val in 0..99

static inline unsigned int bcd2bin(u8 val)
{
	return _bcd2bin(val);
}

static inline u8 bin2bcd(unsigned int val)
{
	return _bin2bcd(val);
}
