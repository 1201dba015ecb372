#pragma once

#include <vorna/types.h>

int cpuset_init();
