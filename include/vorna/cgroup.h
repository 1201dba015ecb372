#pragma once

#include <vorna/types.h>

void cgroup_init_early();
int cgroup_init();
