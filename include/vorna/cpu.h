// Processor state: which processors exist, are online and active.
#pragma once

#include <vorna/types.h>

struct cpumask;

void boot_cpu_init();
void boot_cpu_hotplug_init();

// The idle path (the wait routines, arch_cpu_idle and the idle loop's own
// waits, all __cpuidle) lies in one text range: an interrupted address tells an
// idling processor.
extern char __cpuidle_text_start[], __cpuidle_text_end[];
bool cpu_in_idle(unsigned long pc);

// The processor's idle wait: entered with interrupts disabled, it returns with
// them disabled, after an interrupt or at once when the processor cannot wait.
void arch_cpu_idle();

bool cpu_online(unsigned int cpu);

// The masks' setters; the online count follows the online mask.
void set_cpu_possible(unsigned int cpu, bool possible);
void set_cpu_present(unsigned int cpu, bool present);
void set_cpu_online(unsigned int cpu, bool online);
void set_cpu_active(unsigned int cpu, bool active);
void init_cpu_present(const cpumask *src);

// Called by a starting processor, interrupts off: runs its starting states.
void notify_cpu_starting(unsigned int cpu);

// The hot-plug lock keeps the set of online processors still: readers (anyone
// walking the online set and acting on each processor) take it shared, a
// processor's bring-up or take-down exclusive. The *_cpuslocked forms of calls
// are for callers already holding it.
void cpus_read_lock();
void cpus_read_unlock();
void lockdep_assert_cpus_held();
