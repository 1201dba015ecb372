#pragma once

#include <vorna/types.h>

void mem_cgroup_init();
