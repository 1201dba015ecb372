// The test framework's header for host tests, parsed once for all of them. It
// brings the host C library's <signal.h>, whose signal names and signal-code
// names the kernel's signal header declares as constants of its own (with the
// same values: both follow the system-call ABI). The C library's signal-code
// enumerators take other names while its headers are read, and its macros of
// those names are forgotten, so that tests see the kernel's names.
#pragma once

#define BUS_ADRALN host_BUS_ADRALN
#define BUS_ADRERR host_BUS_ADRERR
#define FPE_INTDIV host_FPE_INTDIV
#define FPE_INTOVF host_FPE_INTOVF
#define SEGV_ACCERR host_SEGV_ACCERR
#define SEGV_MAPERR host_SEGV_MAPERR
#define TRAP_BRKPT host_TRAP_BRKPT
#define TRAP_HWBKPT host_TRAP_HWBKPT
#include <gtest/gtest.h>

#undef BUS_ADRALN
#undef BUS_ADRERR
#undef FPE_INTDIV
#undef FPE_INTOVF
#undef SEGV_ACCERR
#undef SEGV_MAPERR
#undef SIGBUS
#undef SIGCHLD
#undef SIGFPE
#undef SIGILL
#undef SIGKILL
#undef SIGSEGV
#undef SIGSTOP
#undef SIGTRAP
#undef TRAP_BRKPT
#undef TRAP_HWBKPT
