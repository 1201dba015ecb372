#include <vorna/cpumask.h>
#include <vorna/smp.h>

unsigned int nr_cpu_ids = NR_CPUS;

void setup_nr_cpu_ids()
{
	// Stand-in: the CPU count stays at its built-in maximum until CPU masks exist.
}

void call_function_init()
{
	// Stand-in: no cross-processor calls yet.
}
