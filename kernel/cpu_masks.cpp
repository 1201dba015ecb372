// The processor masks the hot-plug code keeps, and their setters. Apart from
// the state machine (cpu.cpp) so that code that only reads the masks does not
// bring the machine in with it.
#include <vorna/cpu.h>
#include <vorna/cpumask.h>

// CPU 0 from the start, so that code running before boot_cpu_init (which marks
// the processor it runs on again) sees the boot processor.
cpumask __cpu_possible_mask = { { 1 } };
cpumask __cpu_present_mask = { { 1 } };
cpumask __cpu_enabled_mask = { { 1 } };
cpumask __cpu_online_mask = { { 1 } };
cpumask __cpu_active_mask = { { 1 } };
cpumask __cpu_dying_mask;
atomic_t __num_online_cpus = ATOMIC_INIT(1);

bool cpu_online(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, cpu_online_mask);
}

static void assign_cpu(unsigned int cpu, cpumask *mask, bool val)
{
	if (val)
		cpumask_set_cpu(cpu, mask);
	else
		cpumask_clear_cpu(cpu, mask);
}

void set_cpu_possible(unsigned int cpu, bool possible)
{
	assign_cpu(cpu, &__cpu_possible_mask, possible);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	assign_cpu(cpu, &__cpu_present_mask, present);
}

void set_cpu_active(unsigned int cpu, bool active)
{
	assign_cpu(cpu, &__cpu_active_mask, active);
}

void set_cpu_dying(unsigned int cpu, bool dying)
{
	assign_cpu(cpu, &__cpu_dying_mask, dying);
}

void set_cpu_online(unsigned int cpu, bool online)
{
	// The count follows the mask: only a change of the bit moves it.
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask)) {
		atomic_dec(&__num_online_cpus);
	}
}

void init_cpu_present(const cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}
