// Processor state and hot-plug.
#include <vorna/cpu.h>

void boot_cpu_init()
{
	// Stand-in: no CPU masks yet; the boot processor is the only one known.
}

void boot_cpu_hotplug_init()
{
	// Stand-in: no CPU hot-plug state machine yet.
}

bool cpu_online(unsigned int cpu)
{
	// Stand-in: no CPU masks yet; only the boot processor runs.
	return cpu == 0;
}
