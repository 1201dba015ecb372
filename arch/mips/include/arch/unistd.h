// The o32 call numbers: v0 = NR_O32_BASE + index into sys_call_table. Also
// read by the entry code.
#pragma once

#define NR_O32_BASE	4000		// the indirect call, syscall(number, ...)
#define NR_O32_CALLS	470
