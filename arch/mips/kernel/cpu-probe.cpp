// Processor identification.
#include <arch/cpu-probe.h>

void cpu_probe()
{
	// Stand-in: the processor is not identified yet.
}

void cpu_report()
{
	// Stand-in: the processor is not identified yet.
}

int mips_cm_probe()
{
	// Stand-in: no coherence manager support yet.
	return -19;
}
