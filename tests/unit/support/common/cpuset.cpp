// Processor sets for kernel code in unit tests: there are none, so a processor
// that becomes active or inactive changes no set.
#include <vorna/compiler.h>
#include <vorna/cpuset.h>

__weak void cpuset_update_active_cpus() {}
