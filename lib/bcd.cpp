// Binary-coded decimal conversion.
#include <vorna/bcd.h>

unsigned int _bcd2bin(u8 val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

// The tens digit is val / 10 computed as (val * 103) >> 10, which is exact up
// to 178 and needs no division.
u8 _bin2bcd(unsigned int val)
{
	const unsigned int t = ((val * 103) >> 10) & 0xff;

	return static_cast<u8>((t << 4) | (val - t * 10));
}
