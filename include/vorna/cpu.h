// Processor state: which processors exist, are online and active.
#pragma once

#include <vorna/types.h>

void boot_cpu_init();
void boot_cpu_hotplug_init();

bool cpu_online(unsigned int cpu);
