// Backtraces of other CPUs, asked for by panics, oopses and lock-up reports.
#pragma once

#include <vorna/cpumask.h>

// Asks the CPUs of the mask, except exclude_cpu (-1: none), for their backtraces.
void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu);

static inline bool trigger_all_cpu_backtrace()
{
	arch_trigger_cpumask_backtrace(cpu_online_mask, -1);
	return true;
}

static inline bool trigger_allbutcpu_cpu_backtrace(int exclude_cpu)
{
	arch_trigger_cpumask_backtrace(cpu_online_mask, exclude_cpu);
	return true;
}
