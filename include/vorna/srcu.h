#pragma once

#include <vorna/types.h>

void srcu_init();
