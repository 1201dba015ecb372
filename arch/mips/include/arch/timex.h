// The processor's free-running cycle counter, for portable code that times
// short stretches of itself.
#pragma once

#include <arch/mipsregs.h>

// 32 bits wide: differences of two readings are right across one wrap.
using cycles_t = unsigned long;

// The CP0 Count register: every core of the board has one, and it keeps
// counting at its fixed rate with interrupts off.
static inline cycles_t get_cycles()
{
	return read_c0_count();
}
