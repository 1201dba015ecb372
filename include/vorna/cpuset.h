#pragma once

#include <vorna/types.h>

int cpuset_init();
// Start-up once every processor is up: the top set takes the online processors.
void cpuset_init_smp();
