// Bounded random numbers for kernel code in unit tests: a fixed xorshift
// sequence, so that runs repeat. Tests that must choose the numbers define
// their own __get_random_u32_below.
#include <vorna/random.h>

u32 __get_random_u32_below(u32 ceil)
{
	static u32 state = 2463534242u;

	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state % ceil;
}
