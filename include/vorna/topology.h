// The CPU topology the architecture reports.
#pragma once

#include <vorna/cpumask.h>

// The CPUs that share cpu's core (its hardware siblings), cpu included.
const cpumask *topology_sibling_cpumask(unsigned int cpu);
