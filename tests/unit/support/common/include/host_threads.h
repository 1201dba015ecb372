// The host's thread headers for test sources that also include the kernel's
// headers (see gtest_host.h and host_names.h); include it before them.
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
#include <atomic>
#include <thread>
#undef sched_param

#include "host_names.h"
