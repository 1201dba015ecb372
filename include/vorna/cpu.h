// Processor state: which processors exist, are online and active.
#pragma once

#include <vorna/types.h>

void boot_cpu_init();
void boot_cpu_hotplug_init();

// The processor's idle wait: entered with interrupts disabled, it returns with
// them disabled, after an interrupt or at once when the processor cannot wait.
void arch_cpu_idle();

bool cpu_online(unsigned int cpu);
