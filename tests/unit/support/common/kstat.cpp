// The per-CPU interrupt counts, for code under test that keeps them
// (kernel/sched/core.cpp has the real ones).
#include <vorna/compiler.h>
#include <vorna/kernel_stat.h>
#include <vorna/percpu.h>

__weak DEFINE_PER_CPU(kernel_stat, kstat);
