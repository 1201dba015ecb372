// Dividing the CPUs into evenly sized groups, for spreading interrupt vectors.
#pragma once

#include <vorna/cpumask.h>

// A newly allocated array of numgrps masks covering the possible CPUs, present
// ones first, hardware siblings kept together while a group has room;
// *nummasks gets the number of groups filled. Null for 0 groups or when out of
// memory; the caller frees the array.
[[nodiscard]] cpumask *group_cpus_evenly(unsigned int numgrps, unsigned int *nummasks);
