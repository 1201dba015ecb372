// The active mask's setter for scheduler code under test that keeps the
// masks in its own environment instead of linking kernel/cpu_masks.cpp.
#include <vorna/compiler.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>

__weak void set_cpu_active(unsigned int cpu, bool active)
{
	if (active)
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
}
