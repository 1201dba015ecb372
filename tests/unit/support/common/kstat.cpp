// The per-CPU interrupt counts and CPU time, and the context-switch count, for
// code under test that reads them (kernel/sched/core.cpp and cputime.cpp have
// the real ones).
#include <vorna/compiler.h>
#include <vorna/kernel_stat.h>
#include <vorna/percpu.h>
#include <vorna/sched.h>

__weak DEFINE_PER_CPU(kernel_stat, kstat);
__weak DEFINE_PER_CPU(kernel_cpustat, kcpustat);

__weak u64 nr_context_switches_cpu(int)
{
	return 0;
}
