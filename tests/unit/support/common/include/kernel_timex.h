// The kernel's adjtimex constants for host tests. The host C library's time
// header defines the same names as macros; they are dropped first so that
// the kernel's own definitions apply.
#pragma once

#ifdef VORNA_HOSTED
#undef ADJ_ESTERROR
#undef ADJ_FREQUENCY
#undef ADJ_MAXERROR
#undef ADJ_MICRO
#undef ADJ_NANO
#undef ADJ_OFFSET
#undef ADJ_SETOFFSET
#undef ADJ_STATUS
#undef ADJ_TAI
#undef ADJ_TICK
#undef ADJ_TIMECONST
#undef STA_CLK
#undef STA_CLOCKERR
#undef STA_DEL
#undef STA_FLL
#undef STA_FREQHOLD
#undef STA_INS
#undef STA_MODE
#undef STA_NANO
#undef STA_PLL
#undef STA_PPSERROR
#undef STA_PPSFREQ
#undef STA_PPSJITTER
#undef STA_PPSSIGNAL
#undef STA_PPSTIME
#undef STA_PPSWANDER
#undef STA_RONLY
#undef STA_UNSYNC
#undef TIME_DEL
#undef TIME_ERROR
#undef TIME_INS
#undef TIME_OK
#undef TIME_OOP
#undef TIME_WAIT
#endif
#include <vorna/timex.h>
