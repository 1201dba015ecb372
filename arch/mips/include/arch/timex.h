// The processor's cycle counter, for measuring short stretches of code: CP0
// Count, which every core of this board has and which runs at
// mips_hpt_frequency (half the pipeline clock).
#pragma once

#include <arch/mipsregs.h>
#include <vorna/types.h>

using cycles_t = u32;

static inline cycles_t get_cycles() { return read_c0_count(); }
