#pragma once

#include <vorna/types.h>

void mm_core_init();
