// The processor topology maps, filled as each processor enters: its siblings
// (the VPEs of its core), its package, and one processor of every other core.
#include <arch/cpu-info.h>
#include <arch/smp.h>
#include <vorna/cpumask.h>
#include <vorna/topology.h>

cpumask_t cpu_sibling_map[NR_CPUS];
cpumask_t cpu_core_map[NR_CPUS];
cpumask_t cpu_foreign_map[NR_CPUS];
int smp_num_siblings = 1;
int __cpu_number_map[NR_CPUS];
int __cpu_logical_map[NR_CPUS];

namespace {

// The processors already entered.
cpumask_t cpu_sibling_setup_map;
cpumask_t cpu_core_setup_map;

}

bool cpus_are_siblings(unsigned int a, unsigned int b)
{
	const cpu_info_record &ca = cpu_data[a], &cb = cpu_data[b];

	return ca.package == cb.package && (ca.global_number >> 8) == (cb.global_number >> 8);
}

void set_cpu_sibling_map(unsigned int cpu)
{
	unsigned int i;

	cpumask_set_cpu(cpu, &cpu_sibling_setup_map);
	if (smp_num_siblings > 1) {
		for_each_cpu(i, &cpu_sibling_setup_map) {
			if (cpus_are_siblings(cpu, i)) {
				cpumask_set_cpu(i, &cpu_sibling_map[cpu]);
				cpumask_set_cpu(cpu, &cpu_sibling_map[i]);
			}
		}
	} else {
		cpumask_set_cpu(cpu, &cpu_sibling_map[cpu]);
	}
}

void set_cpu_core_map(unsigned int cpu)
{
	unsigned int i;

	cpumask_set_cpu(cpu, &cpu_core_setup_map);
	for_each_cpu(i, &cpu_core_setup_map) {
		if (cpu_data[cpu].package == cpu_data[i].package) {
			cpumask_set_cpu(i, &cpu_core_map[cpu]);
			cpumask_set_cpu(cpu, &cpu_core_map[i]);
		}
	}
}

void calculate_cpu_foreign_map()
{
	cpumask_t temp_foreign_map;
	unsigned int i, k;

	// One representative per core: the first online processor of it.
	cpumask_clear(&temp_foreign_map);
	for_each_online_cpu(i) {
		bool core_present = false;

		for_each_cpu(k, &temp_foreign_map) {
			if (cpus_are_siblings(i, k)) {
				core_present = true;
				break;
			}
		}
		if (!core_present)
			cpumask_set_cpu(i, &temp_foreign_map);
	}
	for_each_online_cpu(i)
		cpumask_andnot(&cpu_foreign_map[i], &temp_foreign_map, &cpu_sibling_map[i]);
}

const cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return &cpu_sibling_map[cpu];
}
