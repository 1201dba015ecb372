#pragma once

#include <vorna/types.h>

void trap_init();
