// The test framework's header for host tests, parsed once for all of them. The
// host C library's scheduling-parameter record and its signal-code enumerators
// take other names while its headers are read, and its macros that bear the
// kernel's names are forgotten, so that tests see the kernel's names
// (host_names.h).
#pragma once

#define sched_param host_sched_param
#define BUS_ADRALN host_BUS_ADRALN
#define BUS_ADRERR host_BUS_ADRERR
#define FPE_INTDIV host_FPE_INTDIV
#define FPE_INTOVF host_FPE_INTOVF
#define SEGV_ACCERR host_SEGV_ACCERR
#define SEGV_MAPERR host_SEGV_MAPERR
#define TRAP_BRKPT host_TRAP_BRKPT
#define TRAP_HWBKPT host_TRAP_HWBKPT
#include <gtest/gtest.h>
#undef sched_param

#include "host_names.h"
