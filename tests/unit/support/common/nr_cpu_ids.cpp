// The bound of the processor ids, for code under test that walks or checks them:
// the board's count, as in the kernel, unless a test sets another at run time. A test
// that links kernel/smp.cpp's library without wanting the cross-processor calls
// names this file among its FAKES.
#include <vorna/compiler.h>
#include <vorna/cpumask.h>
#include <vorna/threads.h>

__weak unsigned int nr_cpu_ids = NR_CPUS;
